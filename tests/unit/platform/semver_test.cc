/*
 * Checks version parsing, printing and ordering with tables of texts. Accepted texts must print
 * back exactly, refused ones must give an error with a fixed opening, and a chain of versions
 * tests the order pair by pair. Equality is tested apart from order, since the two treat build
 * metadata differently.
 */
#include "platform/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvo::platform {
namespace {

TEST(SemVer, ParsesAndPrintsValidVersions) {
  struct Case {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  // Pre-release and build split at dots only, so x-y-z.-- gives x-y-z and --. Leading zeros are
  // allowed in 0a, which is not a number, and in build parts such as 001. The last major is the
  // largest 64-bit value.
  const Case cases[] = {
      {"0.25.6", 0, 25, 6, {}, {}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.2.3-alpha.1", 1, 2, 3, {"alpha", "1"}, {}},
      {"1.2.3-0.3.7", 1, 2, 3, {"0", "3", "7"}, {}},
      {"1.2.3-x-y-z.--", 1, 2, 3, {"x-y-z", "--"}, {}},
      {"1.2.3+001.sha-5114f85", 1, 2, 3, {}, {"001", "sha-5114f85"}},
      {"1.0.0-rc.1+build.1", 1, 0, 0, {"rc", "1"}, {"build", "1"}},
      {"1.0.0-0a", 1, 0, 0, {"0a"}, {}},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RejectsInvalidVersions) {
  // The major 18446744073709551616 is one more than 64 bits hold and must fail, not wrap to 0.
  const char* cases[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "v1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-01",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3+a..b",
      "1.2.3-a_b",
      "1.2.3+a b",
      "1.2.-3",
      "1.2.3-é",
      "a.b.c",
      "1..3",
      "18446744073709551616.0.0",
      "1.2.3-+b",
      "+1.2.3",
      "-1.2.3",
  };
  for (const char* text : cases) {
    auto v = SemVer::parse(text);
    EXPECT_FALSE(v.has_value()) << "accepted \"" << text << "\"";
    // EXPECT_FALSE does not stop the loop, and error() may be read only when there is no value.
    if (!v) {
      EXPECT_TRUE(v.error().starts_with("Invalid semantic version")) << v.error();
    }
  }
}

SemVer v(const char* text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheStandardsChain) {
  // Each entry ranks strictly below the next.
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0-0",
                         "2.0.0-9",      "2.0.0-10",      "2.0.0-1a",         "2.0.0",
                         "10.0.0"};
  // Neighbours are compared both ways. Numeric parts compare as numbers, beta.2 below beta.11, and
  // rank below parts with letters, 10 below 1a.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(std::string(chain[i]) + " < " + chain[i + 1]);
    EXPECT_LT(v(chain[i]), v(chain[i + 1]));
    EXPECT_GT(v(chain[i + 1]), v(chain[i]));
  }
}

TEST(SemVer, BuildMetadataIsIgnoredForPrecedenceButNotForEquality) {
  EXPECT_TRUE(std::is_eq(v("1.0.0+a") <=> v("1.0.0+b")));
  EXPECT_TRUE(std::is_eq(v("1.0.0-rc.1+x") <=> v("1.0.0-rc.1")));
  EXPECT_FALSE(v("1.0.0+a") < v("1.0.0"));
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+a"));
}

}  // namespace
}  // namespace tolvo::platform
