#pragma once

// UTF-8 and the UTF-16 of the Win32 API, for the framework's Windows files.

#include <string>
#include <string_view>

namespace tolvo::platform {

// Ill-formed input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tolvo::platform
