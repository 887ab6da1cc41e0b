#pragma once

// Text shown to pages and written as JSON must be valid UTF-8; paths and
// runtime output need not be.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvo::shell {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
std::string lossy_path_text(const std::filesystem::path& path);

}  // namespace tolvo::shell
