/*
 * Converts between UTF-8 and UTF-16 one scalar at a time and checks either encoding. The decoders
 * return a scalar or nothing, plus the number of units to skip. transcode pairs a decoder with an
 * appending encoder, while the validity checks run the same decoders and stop at the first
 * ill-formed part, so checks and conversions agree on what is ill-formed. The remaining helpers
 * treat text byte by byte or pick the right conversion for a path.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tolvo::platform {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
  std::optional<char32_t> scalar;  // absent: ill-formed
  size_t length;
};

// Well-formed sequences as in the Unicode standard's table of UTF-8 byte
// ranges; an ill-formed one is consumed up to its maximal subpart.
Decoded decode_utf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  int trailing;
  // Bounds for the second byte, narrowed below for four lead bytes: after E0 and F0 they exclude
  // overlong forms, after ED surrogates, after F4 values above U+10FFFF. The loop widens them
  // again for later bytes.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t scalar;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    trailing = 1;
    scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    trailing = 2;
    scalar = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    trailing = 3;
    scalar = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray trailing byte, C0, C1 or anything from F5 up cannot start a sequence, so one byte is
    // skipped.
    return {std::nullopt, 1};
  }
  size_t j = i + 1;
  for (int k = 0; k < trailing; ++k, ++j) {
    if (j >= s.size()) return {std::nullopt, j - i};
    const auto b = static_cast<unsigned char>(s[j]);
    // The offending byte is not consumed: in E2 82 41 the length is 2, and 41 is decoded next as
    // "A".
    if (b < lo || b > hi) return {std::nullopt, j - i};
    lo = 0x80;
    hi = 0xBF;
    scalar = (scalar << 6) | (b & 0x3F);
  }
  return {scalar, j - i};
}

Decoded decode_utf16(std::u16string_view s, size_t i) {
  const char16_t u = s[i];
  if (u < 0xD800 || u > 0xDFFF) return {u, 1};
  if (u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    // Each surrogate holds ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
    // U+1F600.
    return {0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00), 2};
  }
  return {std::nullopt, 1};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes `text` and encodes each scalar into the result, U+FFFD for each
// ill-formed part.
template <class Out, class In>
Out transcode(In text, Decoded (*decode)(In, size_t), void (*append)(Out&, char32_t)) {
  Out out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    append(out, d.scalar.value_or(REPLACEMENT));
    // Both decoders return a length of at least 1, also for ill-formed input, so the loop moves
    // on.
    i += d.length;
  }
  return out;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  return transcode<std::string>(text, decode_utf8, append_utf8);
}

std::u16string utf8_to_utf16(std::string_view text) {
  return transcode<std::u16string>(text, decode_utf8, append_utf16);
}

std::string utf16_to_utf8(std::u16string_view text) {
  return transcode<std::string>(text, decode_utf16, append_utf8);
}

bool is_valid_utf8(std::string_view text) {
  constexpr uint64_t high_bits = 0x8080808080808080u;
  for (size_t i = 0; i < text.size();) {
    // Runs of ASCII, most of what a runtime writes, are checked eight bytes at a time.
    while (i + sizeof(uint64_t) <= text.size()) {
      uint64_t block;
      // memcpy reads the block at any alignment. A set top bit in one of its bytes means
      // non-ASCII, whatever the byte order.
      std::memcpy(&block, text.data() + i, sizeof block);
      if ((block & high_bits) != 0) break;
      i += sizeof block;
    }
    // The fast loop can end exactly at the end of the text, where decode_utf8 would read past it.
    if (i == text.size()) break;
    const Decoded d = decode_utf8(text, i);
    if (!d.scalar) return false;
    i += d.length;
  }
  return true;
}

bool is_valid_utf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf16(text, i);
    if (!d.scalar) return false;
    i += d.length;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "%41" gives 4 * 16 + 1, the byte "A"; a "%4" at the end is copied as it is. Output is not
    // scanned again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

#ifdef _WIN32
std::wstring widen(std::string_view utf8) {
  const std::u16string text = utf8_to_utf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view utf16) {
  return utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}
#endif

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return narrow(path.native());
#else
  return to_valid_utf8(path.native());
#endif
}

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  const auto& native = path.native();
#ifdef _WIN32
  const std::u16string text(native.begin(), native.end());
  // Checked before converting, since utf16_to_utf8 would turn an unpaired surrogate into U+FFFD
  // and the path would no longer be exact.
  if (!is_valid_utf16(text)) return std::nullopt;
  return utf16_to_utf8(text);
#else
  if (!is_valid_utf8(native)) return std::nullopt;
  return native;
#endif
}

}  // namespace tolvo::platform
