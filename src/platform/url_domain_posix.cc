#include "platform/url_domain.h"

#include <fribidi.h>
#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/text.h"

// libidn2 holds the UTS #46 mapping table and the joiner rules, but it is an
// IDNA2008 library: it always checks hyphens, applies IDNA2008's repertoire and
// bidi rule per label on top of UTS #46 in non-transitional mode, and knows
// nothing of the other labels. So labels go to it one at a time, in the mode
// that maps as non-transitional processing does with the fewest extra checks,
// and the hyphen and bidi rules of the URL Standard are applied here. What
// remains of libidn2's own rules: a label with a deviation character gets its
// IDNA2008 checks as well, and a label longer than 63 octets once encoded fails.
namespace tolvo::platform::url_domain {
namespace {

constexpr std::string_view kInvalid = "invalid international domain name";

std::unexpected<std::string> invalid() { return std::unexpected(std::string(kInvalid)); }

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool starts_with_ace(std::string_view label) { return ascii_lower(label.substr(0, 4)) == "xn--"; }

// At U+002E and at the three full stops that UTS #46 maps to it, the only code
// points whose mapping holds one, so labels can be split before mapping.
std::vector<std::string_view> split_labels(std::string_view domain) {
  static constexpr std::string_view kFullStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i < domain.size();) {
    std::size_t separator = domain[i] == '.' ? 1 : 0;
    for (std::string_view stop : kFullStops) {
      if (domain.substr(i).starts_with(stop)) separator = stop.size();
    }
    if (separator == 0) {
      ++i;
      continue;
    }
    labels.push_back(domain.substr(start, i - start));
    i += separator;
    start = i;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

// The four code points that non-transitional processing keeps and transitional
// processing maps: U+00DF, U+03C2, U+200C and U+200D. No other code point maps
// to one of them, so without them both modes map alike.
bool has_deviation(std::string_view utf8) {
  for (std::string_view deviation : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"}) {
    if (utf8.find(deviation) != std::string_view::npos) return true;
  }
  return false;
}

using Idn2Text = std::unique_ptr<char, decltype(&idn2_free)>;

// Either libidn2's text or its return code.
std::expected<std::string, int> idn2_ascii(const std::string& text, int flags) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(text.c_str(), &out, flags);
  Idn2Text owned(out, &idn2_free);
  if (rc != IDN2_OK) return std::unexpected(rc);
  return std::string(out);
}

// Decodes the "xn--" labels of an ASCII domain, without checking them.
std::expected<std::string, int> idn2_unicode(const std::string& ascii) {
  char* out = nullptr;
  int rc = idn2_to_unicode_8z8z(ascii.c_str(), &out, 0);
  Idn2Text owned(out, &idn2_free);
  if (rc != IDN2_OK) return std::unexpected(rc);
  return std::string(out);
}

// Of valid UTF-8.
std::u32string code_points(std::string_view utf8) {
  std::vector<FriBidiChar> decoded(utf8.size() + 1);
  FriBidiStrIndex length =
      fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, utf8.data(),
                                 static_cast<FriBidiStrIndex>(utf8.size()), decoded.data());
  return std::u32string(decoded.begin(), decoded.begin() + std::max<FriBidiStrIndex>(length, 0));
}

// RFC 3492 encoding of a label with at least one non-ASCII code point.
std::string punycode(std::u32string_view input) {
  constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    for (; delta > ((kBase - kTmin) * kTmax) / 2; k += kBase) delta /= kBase - kTmin;
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::uint64_t basic = out.size();
  if (basic > 0) out += '-';
  std::uint64_t n = 0x80, delta = 0, bias = 72, handled = basic;
  while (handled < input.size()) {
    std::uint64_t next = UINT32_MAX;
    for (char32_t c : input) {
      if (c >= n) next = std::min<std::uint64_t>(next, c);
    }
    delta += (next - n) * (handled + 1);
    n = next;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        std::uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

struct Label {
  std::string ascii;
  std::string unicode;  // mapped and normalised
};

// UTS #46 processing and encoding of a label that is not plain ASCII.
std::expected<Label, std::string> map_label(const std::string& label) {
  const int mode = has_deviation(label) ? IDN2_NONTRANSITIONAL : IDN2_TRANSITIONAL;
  if (auto ascii = idn2_ascii(label, mode)) {
    auto unicode = idn2_unicode(*ascii);
    if (!unicode) return invalid();
    return Label{std::move(*ascii), std::move(*unicode)};
  } else if (ascii.error() != IDN2_HYPHEN_STARTEND && ascii.error() != IDN2_2HYPHEN) {
    return invalid();
  }
  // A digit on either side moves the hyphens out of the places libidn2 checks;
  // no composition involves a digit, so the label maps and normalises alike.
  auto wrapped = idn2_ascii("0" + label + "0", mode);
  if (!wrapped) return invalid();
  auto unicode = idn2_unicode(*wrapped);
  if (!unicode || unicode->size() < 3) return invalid();
  std::string mapped = unicode->substr(1, unicode->size() - 2);
  // The digit in front also hid the check for a leading combining mark.
  std::size_t first = 1;
  while (first < mapped.size() && (static_cast<unsigned char>(mapped[first]) & 0xC0) == 0x80) {
    ++first;
  }
  if (auto alone = idn2_ascii(mapped.substr(0, first), IDN2_TRANSITIONAL);
      !alone && alone.error() == IDN2_LEADING_COMBINING) {
    return invalid();
  }
  std::string ascii = is_ascii(mapped) ? mapped : "xn--" + punycode(code_points(mapped));
  return Label{std::move(ascii), std::move(mapped)};
}

// An "xn--" label (lower-case) must decode to text that processing leaves as it is:
// valid code points only, normalised, and not ASCII alone.
std::expected<Label, std::string> decode_label(const std::string& label) {
  auto unicode = idn2_unicode(label);
  if (!unicode || unicode->empty() || is_ascii(*unicode)) return invalid();
  auto mapped = map_label(*unicode);
  if (!mapped || mapped->unicode != *unicode) return invalid();
  return mapped;
}

// RFC 5893, section 2, for one label of a domain that has a right-to-left label.
bool satisfies_bidi_rule(std::u32string_view label) {
  auto type = [](char32_t c) { return fribidi_get_bidi_type(c); };
  auto one_of = [](FriBidiCharType t, std::initializer_list<FriBidiCharType> types) {
    return std::ranges::find(types, t) != types.end();
  };
  const FriBidiCharType first = type(label.front());
  if (!one_of(first, {FRIBIDI_TYPE_LTR, FRIBIDI_TYPE_RTL, FRIBIDI_TYPE_AL})) return false;
  const bool rtl = first != FRIBIDI_TYPE_LTR;
  bool en = false;
  bool an = false;
  for (char32_t c : label) {
    FriBidiCharType t = type(c);
    en = en || t == FRIBIDI_TYPE_EN;
    an = an || t == FRIBIDI_TYPE_AN;
    bool allowed = one_of(t, {FRIBIDI_TYPE_EN, FRIBIDI_TYPE_ES, FRIBIDI_TYPE_CS, FRIBIDI_TYPE_ET,
                              FRIBIDI_TYPE_ON, FRIBIDI_TYPE_BN, FRIBIDI_TYPE_NSM}) ||
                   (rtl ? one_of(t, {FRIBIDI_TYPE_RTL, FRIBIDI_TYPE_AL, FRIBIDI_TYPE_AN})
                        : t == FRIBIDI_TYPE_LTR);
    if (!allowed) return false;
  }
  if (rtl && en && an) return false;
  auto last = std::find_if(label.rbegin(), label.rend(),
                           [&](char32_t c) { return type(c) != FRIBIDI_TYPE_NSM; });
  if (last == label.rend()) return false;
  const FriBidiCharType end = type(*last);
  return rtl ? one_of(end, {FRIBIDI_TYPE_RTL, FRIBIDI_TYPE_AL, FRIBIDI_TYPE_EN, FRIBIDI_TYPE_AN})
             : one_of(end, {FRIBIDI_TYPE_LTR, FRIBIDI_TYPE_EN});
}

bool satisfies_bidi_rules(const std::vector<Label>& labels) {
  std::vector<std::u32string> texts;
  bool bidi_domain = false;
  for (const Label& label : labels) {
    texts.push_back(code_points(label.unicode));
    for (char32_t c : texts.back()) {
      FriBidiCharType t = fribidi_get_bidi_type(c);
      bidi_domain =
          bidi_domain || t == FRIBIDI_TYPE_RTL || t == FRIBIDI_TYPE_AL || t == FRIBIDI_TYPE_AN;
    }
  }
  if (!bidi_domain) return true;
  return std::ranges::all_of(
      texts, [](const std::u32string& text) { return text.empty() || satisfies_bidi_rule(text); });
}

}  // namespace

std::expected<std::string, std::string> to_ascii(std::string_view domain) {
  if (!is_valid_utf8(domain)) return invalid();
  const std::vector<std::string_view> parts = split_labels(domain);
  // The Standard's own shortcut: such a domain only needs lower-casing.
  if (is_ascii(domain) && std::ranges::none_of(parts, starts_with_ace)) {
    return ascii_lower(domain);
  }

  std::vector<Label> labels;
  for (std::string_view part : parts) {
    std::expected<Label, std::string> label;
    if (!is_ascii(part)) {
      label = map_label(std::string(part));
    } else if (std::string lower = ascii_lower(part); lower.starts_with("xn--")) {
      label = decode_label(lower);
    } else {
      label = Label{lower, lower};
    }
    if (!label) return std::unexpected(label.error());
    labels.push_back(std::move(*label));
  }
  if (!satisfies_bidi_rules(labels)) return invalid();

  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += '.';
    out += labels[i].ascii;
  }
  if (out.empty()) return invalid();
  return out;
}

}  // namespace tolvo::platform::url_domain
