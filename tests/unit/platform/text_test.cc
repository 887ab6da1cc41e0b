#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tolvo::platform
