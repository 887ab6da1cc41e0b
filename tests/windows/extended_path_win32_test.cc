#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "runtime/extended_path.h"

namespace tolvo::runtime {
namespace {

// The prefix may go only where the plain path names the same thing: Windows
// turns device names into `\\.\` paths and drops trailing dots and spaces.
TEST(SimplifyExtendedPathWin32, AgreesWithHowWindowsReadsThePlainPath) {
  const std::u16string names[] = {
      u"CON",       u"con.txt",      u"CON.tar.gz", u"CON .txt", u"CON..txt", u"nul .tar. gz",
      u"COM1",      u"lpt9.log",     u"CONIN$",     u"conout$",  u"AUX.x.y",  u".CON",
      u"a.CON",     u"COM0",         u"COM10",      u"CONSOLE",  u"name.",    u"name ",
      u"two words", u"dots.in.name", u"ünïcødé"};
  for (const std::u16string& name : names) {
    const std::u16string plain = u"C:\\work\\" + name;
    wchar_t full[MAX_PATH];
    const std::wstring plain_wide(plain.begin(), plain.end());
    ASSERT_NE(GetFullPathNameW(plain_wide.c_str(), MAX_PATH, full, nullptr), 0u);
    const bool same_meaning = plain_wide == full;
    const bool simplified = simplify_extended_path(u"\\\\?\\" + plain) == plain;
    EXPECT_EQ(simplified, same_meaning) << std::string(plain_wide.begin(), plain_wide.end());
  }
}

}  // namespace
}  // namespace tolvo::runtime
