#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tolvo::platform {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

// Each sequence is tried at every position within and across the eight-byte
// blocks that ASCII runs are checked in, and at the very end of the text.
TEST(IsValidUtf8, JudgesEverySequenceWhereverItStands) {
  const Utf8Case cases[] = {
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9D\x84\x9E", true},
      {"highest scalar", "\xF4\x8F\xBF\xBF", true},
      {"byte FF", "\xFF", false},
      {"lone continuation", "\x80", false},
      {"truncated three bytes", "\xE2\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Utf8Case& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      const std::string ascii(before, 'a');
      EXPECT_EQ(is_valid_utf8(ascii + c.bytes + "tail-text"), c.valid)
          << c.name << " at " << before;
      EXPECT_EQ(is_valid_utf8(ascii + c.bytes), c.valid) << c.name << " ending at " << before;
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string(1000, 'x')));
  EXPECT_FALSE(is_valid_utf8(std::string(1000, 'x') + "\xC3"));
}

// The lossy conversions put one U+FFFD for each maximal ill-formed subpart:
// a lead byte with the continuations it may take, or a lone byte.
TEST(LossyConversion, ReplacesEachIllFormedPartOnce) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string utf16;
  } cases[] = {
      {"well-formed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", u"a\u00E9\u20AC\U0001D11E"},
      {"truncated, then ASCII", "\xE2\x82!", u"\uFFFD!"},
      {"lead byte without a possible continuation", "\xF0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "a\xF0\x9D\x84", u"a\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.bytes), c.utf16) << c.name;
    EXPECT_EQ(to_valid_utf8(c.bytes), utf16_to_utf8(c.utf16)) << c.name;
#ifdef _WIN32
    const std::wstring wide(c.utf16.begin(), c.utf16.end());
    EXPECT_EQ(widen(c.bytes), wide) << c.name;
    EXPECT_EQ(narrow(wide), to_valid_utf8(c.bytes)) << c.name;
#endif
  }

  const struct {
    std::u16string utf16;
    std::string bytes;
  } unpaired[] = {
      {{char16_t(0xD800), u'!'}, "\xEF\xBF\xBD!"},
      {{u'!', char16_t(0xDC00)}, "!\xEF\xBF\xBD"},
      {{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : unpaired) {
    EXPECT_FALSE(is_valid_utf16(c.utf16));
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.bytes);
  }
}

// Messages show every path; what is stored must read back as the same path.
TEST(PathText, ShowsEveryPathButGivesExactTextOnlyForValidOnes) {
#ifdef _WIN32
  const std::filesystem::path invalid(std::wstring{L'a', wchar_t(0xD800)});
#else
  const std::filesystem::path invalid("a\xFF");
#endif
  EXPECT_EQ(path_text(invalid), "a\xEF\xBF\xBD");
  EXPECT_EQ(path_utf8(invalid), std::nullopt);

  const std::filesystem::path valid(u8"caf\u00E9");
  EXPECT_EQ(path_text(valid), "caf\xC3\xA9");
  EXPECT_EQ(path_utf8(valid), "caf\xC3\xA9");
}

// Only A-Z fold: bytes of other scripts stay exactly as they are, whatever the
// locale, so that schemes, header names and domains compare the same everywhere.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("HTTPS://Tolvo.Example/%2E"), "https://tolvo.example/%2e");
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9\xC4\xB0[@`{"), "\xC3\x89t\xC3\xA9\xC4\xB0[@`{");
  EXPECT_TRUE(equals_ignoring_ascii_case("AuThOrIzAtIoN", "authorization"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("Cookie", "Cookies"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É is not é here
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));                // one apart from A and a
}

TEST(PercentDecode, DecodesOnlyAPercentSignWithTwoHexDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"},
      {"%2f%2F", "//"},
      {"%C3%A9", "\xC3\xA9"},
      {"%00", std::string(1, '\0')},
      {"%%41", "%A"},
      {"at the end %41", "at the end A"},
      {"%", "%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%zz%4g", "%zz%4g"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

}  // namespace
}  // namespace tolvo::platform
