/*
 * Parses, prints and orders semantic versions. Parsing cuts the build metadata and then the
 * pre-release off the text, checks the three core numbers, and validates the identifiers of both
 * tails; the first error ends it. Comparison relies on what parsing guarantees, above all that
 * numeric pre-release identifiers have no leading zeros.
 */
#include "platform/semver.h"

#include <algorithm>
#include <limits>

namespace tolvo::platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_numeric(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

// Keeps empty parts, so callers can reject them: "1..2" gives "1", "" and "2", and an empty text
// gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::expected<std::uint64_t, std::string> parse_core_number(std::string_view s,
                                                            std::string_view what) {
  if (!is_numeric(s)) return std::unexpected(std::string(what) + " version is not a number");
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(std::string(what) + " version has a leading zero");
  }
  std::uint64_t value = 0;
  for (char c : s) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the product could wrap. With 1844674407370955161 read so
    // far, a 5 still fits and gives the largest 64-bit value, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(std::string(what) + " version is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view s,
                                                                       bool pre_release) {
  std::string_view what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  for (std::string_view id : split_dots(s)) {
    if (id.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
    if (!std::ranges::all_of(id, is_identifier_char)) {
      return std::unexpected(std::string(what) + " identifier \"" + std::string(id) +
                             "\" has a character other than ASCII letters, digits and hyphens");
    }
    // Build metadata may keep leading zeros, so "+001" passes while "-001" fails. "-0a" passes
    // too, because it is not purely numeric.
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected("pre-release identifier \"" + std::string(id) +
                             "\" has a leading zero");
    }
    out.emplace_back(id);
  }
  return out;
}

// Numeric identifiers carry no leading zeros, so a longer one is larger.
std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = is_numeric(a);
  bool b_num = is_numeric(b);
  if (a_num && b_num) {
    // Comparing lengths and then digits avoids any conversion, so identifiers too long for 64 bits
    // still order properly: "9" is below "10" by length alone.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so 1.0.0-1 comes before 1.0.0-alpha.
  if (a_num != b_num) return a_num ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  auto fail = [text](const std::string& why) {
    return std::unexpected("Invalid semantic version \"" + std::string(text) + "\": " + why);
  };
  std::string_view rest = text;
  std::string_view build_text;
  bool has_build = false;
  // The plus must be cut first, because build metadata may contain hyphens: 1.0.0+a-b has no
  // pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  // Only the first hyphen separates; later ones belong to the identifiers, so 1.0.0-a-b has the
  // pre-release "a-b".
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  SemVer v;
  static constexpr std::string_view names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_core_number(core[i], names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
  }
  // The flag, not the emptiness of the text, decides: "1.0.0-" must fail on its empty identifier
  // instead of passing as a release.
  if (has_pre) {
    auto ids = parse_identifiers(pre_text, true);
    if (!ids) return fail(ids.error());
    v.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_text, false);
    if (!ids) return fail(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // True sorts above false, so the operands are swapped on purpose: for 1.0.0 against 1.0.0-rc
    // this compares true with false and gives greater. Two releases come out equivalent.
    return !b.pre_release.empty() <=> !a.pre_release.empty();
  }
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tolvo::platform
