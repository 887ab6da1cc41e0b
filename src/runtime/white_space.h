#pragma once

#include <cstddef>
#include <string_view>

namespace tolvo::runtime {

// Characters with the Unicode White_Space property, in UTF-8. Bytes that are
// not valid UTF-8 are never white space.

// The length in bytes of the white-space character `text` begins with; 0 when
// it begins with none.
std::size_t white_space_prefix(std::string_view text);

// The length in bytes of the white-space character `text` ends with; 0 when
// it ends with none.
std::size_t white_space_suffix(std::string_view text);

std::string_view trim_white_space(std::string_view text);

}  // namespace tolvo::runtime
