/*
 * Drops the extended-length prefix from a path when the rest is an ordinary drive path. The
 * decision is made in can_drop_prefix on UTF-16 text, which checks the path's form and then each
 * name in turn; the UTF-8 and native overloads convert to that form and back. A path that fails
 * any check comes back unchanged.
 */
#include "runtime/extended_path.h"

#include <array>

#include "platform/text.h"

namespace tolvo::runtime {
namespace {

constexpr std::u16string_view EXTENDED_PREFIX = u"\\\\?\\";
constexpr size_t MAX_PATH_UNITS = 260;
constexpr size_t MAX_NAME_UNITS = 255;

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t ascii_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c; }

bool is_forbidden(char16_t c) {
  return c < 32 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos;
}

// Windows maps these names to devices in any folder, also with an extension
// ("CON.tar.gz" is the console too) and with spaces before the extension, so
// the part before the first dot counts.
bool is_reserved_device_name(std::u16string_view name) {
  // Without a dot, find gives npos and substr keeps the whole name. "con .txt" gives the stem "con
  // ", which is trimmed and upper-cased to CON.
  std::u16string_view stem = name.substr(0, name.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);

  std::u16string upper;
  for (char16_t c : stem) upper += ascii_upper(c);
  static constexpr std::array<std::u16string_view, 6> plain = {u"AUX", u"NUL",    u"PRN",
                                                               u"CON", u"CONIN$", u"CONOUT$"};
  for (auto device : plain) {
    if (upper == device) return true;
  }
  // Only a single digit from 1 to 9 makes a device: "com1.log" is reserved, while COM0 and COM10
  // are ordinary names.
  if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
    return upper[3] >= u'1' && upper[3] <= u'9';
  }
  return false;
}

bool is_plain_name(std::u16string_view name) {
  if (name.empty() || name.size() > MAX_NAME_UNITS) return false;
  for (char16_t c : name) {
    if (is_forbidden(c)) return false;
  }
  // Also refuses "." and "..".
  if (name.back() == u'.' || name.back() == u' ') return false;
  return !is_reserved_device_name(name);
}

bool can_drop_prefix(std::u16string_view path) {
  if (!path.starts_with(EXTENDED_PREFIX)) return false;
  // The length is measured with the prefix still on, so at most 256 units may follow it.
  if (path.size() > MAX_PATH_UNITS || !platform::is_valid_utf16(path)) return false;
  std::u16string_view rest = path.substr(EXTENDED_PREFIX.size());
  if (rest.size() < 3 || !is_ascii_letter(rest[0]) || rest[1] != u':' || rest[2] != u'\\') {
    return false;
  }
  rest.remove_prefix(3);
  while (!rest.empty()) {
    const size_t end = rest.find(u'\\');
    if (!is_plain_name(rest.substr(0, end))) return false;
    // The last name has to leave the loop here, since npos + 1 wraps to 0 and the same name would
    // be checked for ever.
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end + 1);
    // A separator must be followed by a name.
    if (rest.empty()) return false;
  }
  return true;
}

}  // namespace

std::u16string simplify_extended_path(std::u16string_view path) {
  if (can_drop_prefix(path)) path.remove_prefix(EXTENDED_PREFIX.size());
  return std::u16string(path);
}

std::string simplify_extended_path(std::string_view path) {
  // Invalid UTF-8 is returned before any conversion, so its bytes are kept exactly.
  if (!path.starts_with("\\\\?\\") || !platform::is_valid_utf8(path)) return std::string(path);
  return platform::utf16_to_utf8(simplify_extended_path(platform::utf8_to_utf16(path)));
}

std::filesystem::path simplified_path(const std::filesystem::path& path) {
  const auto& native = path.native();
#ifdef _WIN32
  const std::u16string simplified =
      simplify_extended_path(std::u16string(native.begin(), native.end()));
  return std::filesystem::path(std::wstring(simplified.begin(), simplified.end()));
#else
  return std::filesystem::path(simplify_extended_path(std::string_view(native)));
#endif
}

bool has_extended_prefix(const std::filesystem::path& path) {
  const auto& native = path.native();
  static constexpr std::u16string_view prefix = EXTENDED_PREFIX;
  if (native.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Compares unit by unit because the native character type differs by platform: wchar_t on
    // Windows, char elsewhere.
    if (static_cast<char16_t>(native[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace tolvo::runtime
