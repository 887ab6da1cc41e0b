#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvo::runtime {

// One argument written so that the C runtime's argv parser gives it back
// unchanged: left as is when it holds no white space or quotation mark,
// otherwise quoted, with the backslashes before a quotation mark (and before
// the closing quotation mark) doubled.
std::string quote_windows_argument(std::string_view argument);

// The command line CreateProcessW receives: the program, quoted when it holds
// white space, then each argument quoted as above, separated by spaces.
// Absent when the text cannot be written: the program holds a quotation mark
// (the first word has no escapes) or a part holds a NUL character.
std::optional<std::string> windows_command_line(std::string_view program,
                                                std::span<const std::string> arguments);

}  // namespace tolvo::runtime
