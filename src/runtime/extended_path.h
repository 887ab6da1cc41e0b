#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvo::runtime {

// Windows extended-length paths begin with `\\?\`. A final path of a drive
// folder comes back as `\\?\C:\...`; where the same path is also an ordinary
// drive path that means the same file, the prefix is dropped, because the
// runtime and the page expect plain drive paths.
//
// Returns `path` without its first four characters when it is an
// extended-length drive path (`\\?\`, a drive letter, `:`, `\`) that is valid
// Unicode, at most 260 UTF-16 units long, and whose names are all plain: not
// empty, not `.` or `..`, at most 255 units, free of control characters and of
// `"*/:<>?\|`, not ending in a dot or a space, and no reserved device name
// (AUX, NUL, PRN, CON, CONIN$, CONOUT$, COM1-9, LPT1-9, in any case, before
// the first dot and any spaces there).
// Any other path is returned unchanged.
std::u16string simplify_extended_path(std::u16string_view path);

// The same rule over a UTF-8 string; invalid UTF-8 is returned unchanged.
std::string simplify_extended_path(std::string_view path);

// The rule applied to a native path (UTF-16 on Windows, bytes elsewhere).
std::filesystem::path simplified_path(const std::filesystem::path& path);

// Whether the native path begins with `\\?\`.
bool has_extended_prefix(const std::filesystem::path& path);

}  // namespace tolvo::runtime
