/*
 * Checks the exact text of Windows command lines: first the quoting of single arguments, then the
 * joining of program and arguments, then the input that is refused with an empty result.
 */
#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvo::runtime {
namespace {

TEST(WindowsCommandLine, QuotesArgumentsForTheCRuntimeParser) {
  // Empty text, whitespace or a quote calls for surrounding quotes. Backslashes are doubled only
  // before a quote, inner or closing, and an inner quote takes one more: two backslashes before a
  // quote become five, while a trailing one in an unquoted argument stays single.
  const std::pair<std::string, std::string> cases[] = {
      {"serve", "serve"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {R"(a"b)", R"("a\"b")"},
      {R"(")", R"("\"")"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\\b)", R"(a\\b)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(C:\Program Files\node\node.exe)", R"("C:\Program Files\node\node.exe")"},
      {"ünï cødé", "\"ünï cødé\""},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
  }
}

TEST(WindowsCommandLine, ProgramComesFirstAndArgumentsFollow) {
  const std::vector<std::string> arguments = {
      R"(C:\rt\lib\cli-entry.js)", "serve", "--port", "0", "--workspace", R"(C:\my work\)", ""};
  EXPECT_EQ(
      windows_command_line(R"(C:\rt\node\node.exe)", arguments),
      R"(C:\rt\node\node.exe C:\rt\lib\cli-entry.js serve --port 0 --workspace "C:\my work\\" "")");
  // The first word has no escapes: a trailing backslash stays single.
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\x\)", {}), R"("C:\Program Files\x\")");
  EXPECT_EQ(windows_command_line("", {}), R"("")");
}

TEST(WindowsCommandLine, RefusesWhatCannotBeWritten) {
  // The program's word has no escapes, so a quote inside it cannot be expressed.
  EXPECT_FALSE(windows_command_line(R"(C:\a"b.exe)", {}));
  // The explicit length keeps the NUL and what follows; without it the string would end at "a".
  const std::vector<std::string> with_nul = {std::string("a\0b", 3)};
  EXPECT_FALSE(windows_command_line(R"(C:\a.exe)", with_nul));
  EXPECT_FALSE(windows_command_line(std::string_view("C:\\a\0.exe", 9), {}));
}

}  // namespace
}  // namespace tolvo::runtime
