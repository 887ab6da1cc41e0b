/*
 * Turns the host text of a URL into its serialised form, or an error string. The entry point,
 * parse, chooses by shape: bracketed text goes to the IPv6 parser, an opaque host is only
 * percent-encoded, and anything else is percent-decoded, converted to an ASCII domain and checked
 * for forbidden characters. Such a domain goes on to the IPv4 parser when its last label looks
 * numeric. The helpers keep no state between calls, and both IP parsers work out the numeric
 * address first and then write it afresh, so different spellings of one address give the same
 * text.
 */
#include "platform/url_host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/url_domain.h"

namespace tolvo::platform::url_host {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";

// Larger than any valid IPv4 number; parsed numbers saturate here instead of overflowing.
constexpr uint64_t kNumberCap = uint64_t{1} << 40;

// Outside 0 to 255, so no input byte, not even 0xFF, can be mistaken for the end of input.
constexpr int kEof = -1;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A '%' still present after the one round of percent-decoding is refused: "%2541" decodes to
// "%41", which is not decoded again.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Keeps empty parts, so "a..b" gives three and "a." ends with an empty one. The result has at
// least one part, which lets callers use back() unchecked.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number, so "1..2" fails as an address.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The size test keeps a lone "0" decimal. "0x" with nothing after it passes and yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    int digit = hex_digit_value(static_cast<unsigned char>(c));
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The cap times 16 still fits in 64 bits, and it exceeds the largest limit in parse_ipv4
    // (2^32), so a saturated number is still rejected there.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even if they don't parse: "a.09" counts as numeric although 9 is no
  // octal digit, so it fails as an IPv4 address and is not accepted as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(std::string(kInvalidIpv4));
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::unexpected(std::string(kInvalidIpv4));
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string(kInvalidIpv4));
  }
  // The last number fills all the bytes the earlier ones leave. "1.2.3" has three numbers, so the
  // last must be below 2^16, and the result is 1.2.0.3.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(std::string(kInvalidIpv4));
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::expected<std::string, std::string> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto at = [&](size_t i) {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };
  auto fail = [] { return std::unexpected(std::string(kInvalidIpv6)); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail();
    pointer += 2;
    // Counts one zero piece for the "::" and remembers the index just after it, where the pieces
    // to be moved to the end begin.
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return fail();
    // A single separator was consumed with the piece before it, so a colon here is the second of a
    // "::", which may occur once.
    if (at(pointer) == ':') {
      if (compress) return fail();
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && hex_digit_value(at(pointer)) >= 0) {
      value = value * 0x10 + hex_digit_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail();
      // The digits were read as hexadecimal; step back to read them again as decimal.
      pointer -= length;
      if (piece_index > 6) return fail();
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail();
          }
        }
        if (!is_digit(at(pointer))) return fail();
        while (is_digit(at(pointer))) {
          unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A second digit after a zero is refused, so "0" passes but "01" does not.
            return fail();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail();
          ++pointer;
        }
        // Two numbers share a piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A lone trailing colon fails, while "1::" passes because a second colon follows.
      if (at(pointer) == kEof) return fail();
    } else if (at(pointer) != kEof) {
      return fail();
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last first, leaving zeros in the gap. For "::1",
    // compress is 1 and piece_index 2, so one swap takes the 1 from piece 1 to piece 7.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail();
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  std::optional<size_t> run_start;
  // Starting at 1 leaves a single zero piece written as "0"; the strict comparison below keeps the
  // first of equally long runs.
  size_t run_length = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (run_start && i == *run_start) {
      // After an earlier piece one colon is already written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    std::string piece;
    for (uint16_t v = address[i]; v != 0; v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece.empty() ? "0" : piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// No decoding, lower-casing or IPv4 detection here. '%' passes through, so existing escapes stay
// as they are, while a byte such as 0xE9 becomes "%E9".
std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_host_code_point(c))
      return std::unexpected(std::string(kInvalidDomainCharacter));
    if (c < 0x20 || c > 0x7E) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> parse(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2)
      return std::unexpected(std::string(kInvalidIpv6));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);

  auto ascii = url_domain::to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  const std::string& domain = *ascii;
  // Has to follow decoding, which can bring in forbidden characters: "a%2Fb" becomes "a/b" and is
  // refused.
  for (char ch : domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return std::unexpected(std::string(kInvalidDomainCharacter));
    }
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

}  // namespace tolvo::platform::url_host
