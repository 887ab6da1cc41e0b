#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::platform {

// A Semantic Versioning 2.0.0 version. Ordering (<, >, <=>) is precedence, which ignores build
// metadata; == compares every part, so 1.0.0+a and 1.0.0+b are equivalent but not equal.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Strict: no leading "v", no surrounding blanks, no leading zeros in numeric identifiers.
  static std::expected<SemVer, std::string> parse(std::string_view text);

  std::string to_string() const;

  friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

}  // namespace tolvo::platform
