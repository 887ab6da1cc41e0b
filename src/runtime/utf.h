#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvo::runtime {

// Conversions between UTF-8 and UTF-16. Ill-formed input (invalid UTF-8 bytes,
// unpaired surrogates) becomes U+FFFD, one per maximal ill-formed subpart.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

std::string to_valid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);
bool is_valid_utf16(std::u16string_view text);

// A path as it is shown in messages: UTF-8 with every part that is not valid
// Unicode replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tolvo::runtime
