/*
 * Feeds `simplify_extended_path` tables of Windows paths and checks that it either removes the
 * four-unit prefix or hands the input back unchanged. The first test holds the paths that may lose
 * it, the second those that must keep it, and the third repeats the rule for UTF-8 input.
 * `path_of_length` builds paths on both sides of the length limit for the first two.
 */
#include "runtime/extended_path.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvo::runtime {
namespace {

// A drive path of exactly `units` UTF-16 units, prefix included.
std::u16string path_of_length(size_t units) {
  // These are 7 units already, so a request for fewer returns 7.
  std::u16string path = u"\\\\?\\C:\\";
  while (path.size() < units) {
    const size_t room = units - path.size();
    // A remainder of exactly 101 becomes one last name instead of a folder and its backslash, so
    // the path does not end in a backslash, a form that would be kept for another reason than
    // length. For 260: 7 + 101 + 101 leaves 51 units of `b`.
    if (room > 101) {
      path += std::u16string(100, u'a') + u"\\";
    } else {
      path += std::u16string(room, u'b');
    }
  }
  return path;
}

TEST(SimplifyExtendedPath, DropsThePrefixOfPlainDrivePaths) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"\\\\?\\C:\\", u"C:\\"},
      {u"\\\\?\\C:\\Users\\dev\\project", u"C:\\Users\\dev\\project"},
      {u"\\\\?\\d:\\a b\\c.d", u"d:\\a b\\c.d"},
      {u"\\\\?\\C:\\work\\console.tar.gz", u"C:\\work\\console.tar.gz"},
      {u"\\\\?\\C:\\.CON", u"C:\\.CON"},
      {u"\\\\?\\C:\\a.CON\\x.nul.txt", u"C:\\a.CON\\x.nul.txt"},
      {u"\\\\?\\C:\\CONSOLE\\COM0\\COM10\\LPT\\NULL", u"C:\\CONSOLE\\COM0\\COM10\\LPT\\NULL"},
      {u"\\\\?\\C:\\Ünïcødé\\😀", u"C:\\Ünïcødé\\😀"},
      // the longest name that fits in the whole path's 260 units
      {u"\\\\?\\C:\\" + std::u16string(253, u'n'), u"C:\\" + std::u16string(253, u'n')},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(simplify_extended_path(input), expected);

  // The limit counts the prefix as well: 260 units go in and 256 come out.
  const std::u16string longest = path_of_length(260);
  EXPECT_EQ(simplify_extended_path(longest), longest.substr(4));
}

TEST(SimplifyExtendedPath, KeepsEverythingElseUnchanged) {
  const std::u16string cases[] = {
      // reserved device names, also with one or more extensions
      u"\\\\?\\C:\\work\\CON.txt",
      u"\\\\?\\C:\\work\\CON.tar.gz",
      u"\\\\?\\C:\\CONIN$",
      u"\\\\?\\C:\\conout$.log",
      u"\\\\?\\C:\\con",
      u"\\\\?\\C:\\Lpt9.log",
      u"\\\\?\\C:\\COM1\\x",
      u"\\\\?\\C:\\nul .txt",
      u"\\\\?\\C:\\aux..x",
      u"\\\\?\\C:\\prn .tar. gz",
      // names Windows would change or cannot hold
      u"\\\\?\\C:\\work\\name.",
      u"\\\\?\\C:\\work\\name ",
      u"\\\\?\\C:\\a\\.\\b",
      u"\\\\?\\C:\\a\\..\\b",
      u"\\\\?\\C:\\a\\\\b",
      u"\\\\?\\C:\\a\\",
      u"\\\\?\\C:\\a*b",
      u"\\\\?\\C:\\a?b",
      u"\\\\?\\C:\\a<b",
      u"\\\\?\\C:\\a>b",
      u"\\\\?\\C:\\a|b",
      u"\\\\?\\C:\\a\"b",
      u"\\\\?\\C:\\a:b",
      u"\\\\?\\C:\\a/b",
      u"\\\\?\\C:\\a\x01z",
      u"\\\\?\\C:\\" + std::u16string(256, u'n'),
      // other forms
      u"\\\\?\\UNC\\server\\share\\dir",
      u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\dir",
      u"\\\\?\\\\\\?\\C:\\x",
      u"\\\\?\\C:",
      u"\\\\?\\C:dir",
      u"\\\\?\\1:\\x",
      u"\\\\.\\C:\\x",
      u"C:\\plain",
      u"",
      // an unpaired surrogate
      std::u16string(u"\\\\?\\C:\\a") + char16_t(0xD800),
  };
  for (const auto& input : cases) EXPECT_EQ(simplify_extended_path(input), input);
  // One unit over the limit and built from valid names, so length alone decides.
  EXPECT_EQ(simplify_extended_path(path_of_length(261)), path_of_length(261));
}

TEST(SimplifyExtendedPath, Utf8FormMeasuresInUtf16Units) {
  EXPECT_EQ(simplify_extended_path(std::string_view("\\\\?\\C:\\a")), "C:\\a");
  EXPECT_EQ(simplify_extended_path(std::string_view("\\\\?\\C:\\CON.txt")), "\\\\?\\C:\\CON.txt");
  // The byte 0xFF cannot occur in UTF-8, and such input comes back byte for byte.
  EXPECT_EQ(simplify_extended_path(std::string_view("\\\\?\\C:\\a\xff")), "\\\\?\\C:\\a\xff");

  std::string accented;  // 253 units in 506 bytes
  for (int i = 0; i < 253; ++i) accented += "é";
  // With the 7 units in front this makes 260, though it is 513 bytes; a limit counted in bytes
  // would refuse it.
  EXPECT_EQ(simplify_extended_path("\\\\?\\C:\\" + accented), "C:\\" + accented);
  std::string emoji;  // 254 units in 508 bytes: two units per character
  for (int i = 0; i < 127; ++i) emoji += "😀";
  // Here 254 + 7 = 261 units, one too many, although there are fewer characters than above.
  EXPECT_EQ(simplify_extended_path("\\\\?\\C:\\" + emoji), "\\\\?\\C:\\" + emoji);
}

}  // namespace
}  // namespace tolvo::runtime
