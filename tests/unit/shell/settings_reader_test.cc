/*
 * Pins down the text format of the settings in both directions. Tables of input go through
 * `parse_settings`, which takes an object or an array and refuses the whole text for a single bad
 * value. `serialize_settings` and `format_zoom` are then compared with exact output, including
 * escapes and number forms. The last test joins the two sides by parsing what the writer produced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "main/settings.h"

namespace tolvo::shell {
namespace {

// A text and the exact record it must produce.
struct Accepted {
  const char* text;
  DesktopSettings settings;
};

// The initializers follow the field order workspace, window, zoom, which is also the order of the
// array form.
DesktopSettings with_workspace(const char* path) { return {path, std::nullopt, std::nullopt}; }
DesktopSettings with_window(WindowState window) { return {std::nullopt, window, std::nullopt}; }
DesktopSettings with_zoom(double zoom) { return {std::nullopt, std::nullopt, zoom}; }

// The reader checks form and type, not whether a value is sensible: a zoom of -1 and a height of 0
// pass. A null counts as absent, while an empty workspace string is a value that is present.
// Integers are accepted up to the ends of their types, 4294967295 for the width and -2147483648 to
// 2147483647 for the position.
TEST(SettingsReader, AcceptsTheFormsOfTheFile) {
  const std::vector<Accepted> cases = {
      {"{}", {}},
      {" \t\r\n{}\r\n \t", {}},
      {"[]", {}},
      {"\n[ ]\n", {}},
      {R"({"workspace": null, "window": null, "zoom": null})", {}},
      {R"({"workspace": ""})", with_workspace("")},
      {R"({"zoom": 2})", with_zoom(2.0)},
      {R"({"zoom": 5})", with_zoom(5.0)},
      {R"({"zoom": -1})", with_zoom(-1.0)},
      {R"({"zoom": 1.25e0})", with_zoom(1.25)},
      // Keys in any order; other keys skipped whatever they hold, even twice.
      {R"({"zoom": 1.5, "other": {"a": [1, {"b": null}], "a": 2}, "other": [],
           "window": {"maximized": true, "y": -20, "x": -10, "height": 700, "width": 1000,
                      "extra": {"width": "x"}},
           "workspace": "/home/u/p"})",
       {"/home/u/p", WindowState{1000, 700, -10, -20, true}, 1.5}},
      {R"({"window": {"width": 4294967295, "height": 0, "x": -2147483648,
                      "y": 2147483647, "maximized": false}})",
       with_window({4294967295u, 0, -2147483648, 2147483647, false})},
      {R"({"window": [1000, 700, 5, 6, false]})", with_window({1000, 700, 5, 6, false})},
      // The array form: workspace, window, zoom; missing trailing elements are absent.
      {R"(["/w", null])", with_workspace("/w")},
      {R"(["/w"])", with_workspace("/w")},
      {R"([null, [900, 600, 0, 0, true], 0.5])",
       {std::nullopt, WindowState{900, 600, 0, 0, true}, 0.5}},
      {R"([null, {"width": 1, "height": 2, "x": 3, "y": 4, "maximized": false}])",
       with_window({1, 2, 3, 4, false})},
  };
  for (const auto& [text, settings] : cases) {
    auto parsed = parse_settings(text);
    // The error is streamed only if the assertion fails, so `error()` is not called on a good
    // result.
    ASSERT_TRUE(parsed) << text << "\n" << parsed.error();
    EXPECT_EQ(*parsed, settings) << text;
  }
}

TEST(SettingsReader, RefusesEverythingElse) {
  // Four of the five window fields, all valid. What a case appends, or leaves out, is then the
  // only reason for its refusal.
  const char* window_ok = R"("width": 1000, "height": 700, "x": 0, "y": 0)";
  const std::vector<std::string> cases = {
      "",
      " ",
      "null",
      "1",
      "\"text\"",
      "true",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{}{}",
      "{},",
      "{} // note",
      "{/* note */}",
      "{",
      "{'zoom': 1}",
      R"({"zoom": 1,})",
      R"({"zoom": 1, "zoom": 2})",
      R"({"window": null, "window": null})",
      R"({"workspace": "/a", "workspace": "/a"})",
      R"({"workspace": 5})",
      R"({"workspace": {}})",
      R"({"workspace": true})",
      R"({"zoom": "1.0"})",
      R"({"zoom": true})",
      R"({"zoom": [1]})",
      R"({"zoom": 1e400})",
      R"({"window": true})",
      R"({"window": "main"})",
      // A valid workspace next to a broken window is lost with it.
      std::string(R"({"workspace": "/w", "window": {)") + window_ok + "}}",
      std::string(R"({"window": {)") + window_ok + R"(, "maximized": 1}})",
      std::string(R"({"window": {)") + window_ok + R"(, "maximized": "true"}})",
      std::string(R"({"window": {)") + window_ok + R"(, "maximized": null}})",
      std::string(R"({"window": {)") + window_ok + R"(, "maximized": true, "x": 1}})",
      R"({"window": {"width": 1280.0, "height": 700, "x": 0, "y": 0, "maximized": false}})",
      R"({"window": {"width": 1e3, "height": 700, "x": 0, "y": 0, "maximized": false}})",
      R"({"window": {"width": -1, "height": 700, "x": 0, "y": 0, "maximized": false}})",
      R"({"window": {"width": 4294967296, "height": 700, "x": 0, "y": 0, "maximized": false}})",
      R"({"window": {"width": "1", "height": 700, "x": 0, "y": 0, "maximized": false}})",
      R"({"window": {"width": 1, "height": 700, "x": 3000000000, "y": 0, "maximized": false}})",
      R"({"window": {"width": 1, "height": 700, "x": 0, "y": -2147483649, "maximized": false}})",
      R"({"window": {"width": 1, "height": 700, "x": 0.5, "y": 0, "maximized": false}})",
      R"({"window": {"width": 1, "height": 700, "x": 0, "y": 18446744073709551616,
                     "maximized": false}})",
      R"({"window": [1000, 700, 0, 0]})",
      R"({"window": [1000, 700, 0, 0, false, 1]})",
      R"({"window": [1000, 700, 0, 0, false, null]})",
      R"({"window": []})",
      R"({"window": [1000, 700, 0, 0, 0]})",
      R"([null, null, null, null])",
      R"([5])",
      R"([null, null, "1"])",
      R"([[]])",
  };
  for (const auto& text : cases) {
    auto parsed = parse_settings(text);
    EXPECT_FALSE(parsed) << text;
  }
}

// Even under a skipped key, so that a small file cannot make the reader keep
// a frame for every bracket it holds.
TEST(SettingsReader, RefusesNestingDeeperThanTheLimit) {
  // Builds a record whose total depth is `depth`, counting the outer object. The outer object and
  // the final pair of brackets account for two levels, so the loop adds depth - 2. For depth 4 and
  // '[' it runs twice and gives `[[]]`, the last pair makes `[[[]]]`, and the object around it is
  // the fourth level.
  auto nested = [](std::size_t depth, char open, const std::string& close) {
    // An object cannot directly contain another without a key, so the brace variant starts from a
    // member and wraps it in `"a": {...}`.
    std::string inner = open == '[' ? "" : R"("a": 1)";
    for (std::size_t level = 2; level < depth; ++level) {
      inner = open == '[' ? "[" + inner + "]" : R"("a": {)" + inner + "}";
    }
    return R"({"workspace": "/w", "other": )" + std::string(1, open) + inner + close + "}";
  };
  // Arrays and objects must count alike towards the limit, so both are tried at the bound and one
  // level past it.
  for (const auto& [open, close] : {std::pair{'[', std::string("]")}, {'{', std::string("}")}}) {
    SCOPED_TRACE(open);
    auto at_limit = parse_settings(nested(SETTINGS_NESTING_LIMIT, open, close));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(*at_limit, with_workspace("/w"));
    EXPECT_FALSE(parse_settings(nested(SETTINGS_NESTING_LIMIT + 1, open, close)));
  }
  // The brackets are never closed, so this text is invalid at any limit. What matters is that the
  // parser returns an error for a file of the largest size and does not run out of stack.
  EXPECT_FALSE(parse_settings(std::string(SETTINGS_FILE_SIZE_LIMIT, '[')));
}

// Fixes the key order, the two-space indent and the absence of a final newline, which is added
// when the file is saved.
TEST(SettingsWriter, WritesAFullRecordByteForByte) {
  DesktopSettings settings{"/home/ana/Projects/tolvo", WindowState{1400, 900, -8, 32, true}, 1.1};
  EXPECT_EQ(*serialize_settings(settings),
            "{\n"
            "  \"workspace\": \"/home/ana/Projects/tolvo\",\n"
            "  \"window\": {\n"
            "    \"width\": 1400,\n"
            "    \"height\": 900,\n"
            "    \"x\": -8,\n"
            "    \"y\": 32,\n"
            "    \"maximized\": true\n"
            "  },\n"
            "  \"zoom\": 1.1\n"
            "}");
}

TEST(SettingsWriter, WritesAbsentValuesAsNull) {
  EXPECT_EQ(*serialize_settings({}),
            "{\n"
            "  \"workspace\": null,\n"
            "  \"window\": null,\n"
            "  \"zoom\": null\n"
            "}");
  // JSON has no NaN, so the writer emits null, and such a zoom reads back as absent.
  DesktopSettings nan_zoom{std::nullopt, std::nullopt, std::nan("")};
  EXPECT_NE(serialize_settings(nan_zoom)->find("\"zoom\": null\n"), std::string::npos);
}

TEST(SettingsWriter, EscapesTheWorkspaceAsJson) {
  DesktopSettings settings{std::filesystem::path("/a\\b \"q\"\n\t\x01/caf\xC3\xA9\x7F"),
                           std::nullopt, std::nullopt};
  // The expected text is split because a raw string takes `\x7F` literally; the second part is an
  // ordinary literal that can hold the byte.
  EXPECT_NE(serialize_settings(settings)->find(R"("workspace": "/a\\b \"q\"\n\t\u0001/café)"
                                               "\x7F\",\n"),
            std::string::npos)
      << *serialize_settings(settings);
}

TEST(SettingsWriter, RefusesAWorkspaceThatIsNotUtf8) {
  // Three ways to be invalid: a byte UTF-8 never uses, a lead byte without its continuation, and
  // an encoded surrogate. The valid zoom does not rescue the record.
  for (const char* path : {"/home/\xFF", "/home/\xC3", "/\xED\xA0\x80"}) {
    auto text = serialize_settings({std::filesystem::path(path), std::nullopt, 1.0});
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  }
}

// Whole numbers keep a ".0". Plain notation is used from 0.00001 up to 1e15 in this table, and an
// exponent appears at 1e-6 and 1e16. The sum 1.1 + 0.1 needs all its digits, since "1.2" would
// read back as a different double.
TEST(SettingsWriter, ZoomIsTheShortestTextThatReadsBack) {
  const std::vector<std::pair<double, const char*>> cases = {
      {1.0, "1.0"},
      {1.1, "1.1"},
      {2.0, "2.0"},
      {5.0, "5.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {1.1 + 0.1, "1.2000000000000002"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e20, "1.25e20"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [zoom, text] : cases) {
    EXPECT_EQ(format_zoom(zoom), text);
    // Infinity is written as null and has no number to read back. For -0.0 the comparison below
    // cannot see the sign, as -0.0 == 0.0; the text comparison above covers it.
    if (std::isfinite(zoom)) {
      EXPECT_EQ(std::strtod(text, nullptr), zoom) << text;
    }
  }
}

TEST(SettingsWriter, WhatIsWrittenReadsBackAsTheSameRecord) {
  // Chosen for what is easily lost: an empty workspace as opposed to none, integers at the ends of
  // their ranges, 0.1 + 0.2 with its 17 digits, and a zoom in exponent form.
  const std::vector<DesktopSettings> records = {
      {},
      {"", std::nullopt, 2.0},
      {"/w", WindowState{900, 600, -2147483648, 2147483647, false}, 0.1 + 0.2},
      {"/caf\xC3\xA9 \"x\"", WindowState{4294967295u, 0, 0, 0, true}, 1e-9},
  };
  for (const auto& record : records) {
    auto text = serialize_settings(record);
    ASSERT_TRUE(text);
    // The newline stands for the one that ends a saved file.
    auto read = parse_settings(*text + "\n");
    ASSERT_TRUE(read) << *text << "\n" << read.error();
    EXPECT_EQ(*read, record) << *text;
  }
}

}  // namespace
}  // namespace tolvo::shell
