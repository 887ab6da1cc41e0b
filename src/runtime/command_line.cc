/*
 * Builds a Windows command line by quoting each argument under the argv rules and joining the
 * results behind the program, which follows simpler rules because its word has no escapes.
 */
#include "runtime/command_line.h"

namespace tolvo::runtime {

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument must be quoted too, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quotation mark follows them.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::optional<std::string> windows_command_line(std::string_view program,
                                                std::span<const std::string> arguments) {
  // The explicit length of 2 keeps the NUL in the search set; a plain literal would end before it.
  if (program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    line = "\"" + std::string(program) + "\"";
  } else {
    line = std::string(program);
  }
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return std::nullopt;
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace tolvo::runtime
