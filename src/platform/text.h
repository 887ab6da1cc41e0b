#pragma once

// Text as every layer handles it: UTF-8 checks, the conversions between UTF-8
// and UTF-16, percent-decoding, and paths as they are shown and stored. Pure
// functions, any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// No unpaired surrogates.
bool is_valid_utf16(std::u16string_view text);

// Conversions between UTF-8 and UTF-16. Ill-formed input (invalid UTF-8 bytes,
// unpaired surrogates) becomes U+FFFD, one per maximal ill-formed subpart.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// The text with every ill-formed part replaced by U+FFFD, as above.
std::string to_valid_utf8(std::string_view text);

#ifdef _WIN32
// The same conversions for the UTF-16 of the Win32 API.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
#endif

// ASCII case: only A-Z and a-z change or compare equal across case, every
// other byte (UTF-8 included) stays itself.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of an ASCII hex digit of either case; -1 for anything else.
int hex_digit_value(int c);
// Each "%" followed by two hex digits becomes the byte they name; any other
// "%" stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// A path as it is shown in messages: UTF-8 with every part that is not valid
// Unicode replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// A path as it is stored: its exact UTF-8, or nothing when it is not valid
// Unicode (bytes that are not UTF-8, unpaired surrogates on Windows).
std::optional<std::string> path_utf8(const std::filesystem::path& path);

}  // namespace tolvo::platform
