/*
 * Checks the JSON text of a stopped-runtime notice in both directions. Written text is compared as
 * a whole string, so key order, spacing and escapes all count. Reading is lenient about layout
 * (key order, unknown keys, a two-element array) but strict about content: both fields exactly
 * once, an unsigned 64-bit id and a string status. The cases share no state.
 */
#include "runtime/runtime_stopped.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvo::runtime {
namespace {

// The text the event carries.
std::string written(const RuntimeStopped& notice) { return runtime_stopped_json(notice).dump(); }

TEST(RuntimeStopped, WritesCompactJsonInFieldOrder) {
  EXPECT_EQ(written({2, "exit code: 1"}), R"({"runtimeId":2,"status":"exit code: 1"})");
  EXPECT_EQ(written({18446744073709551615u, "a\"b\\c\nd\x01é/"}),
            R"({"runtimeId":18446744073709551615,"status":"a\"b\\c\nd\u0001é/"})");
  EXPECT_EQ(runtime_stopped_json({5, "signal: 9"}).dump(),
            R"({"runtimeId":5,"status":"signal: 9"})");
}

TEST(RuntimeStopped, ReadsWhatItWrites) {
  const RuntimeStopped notice{42, "failed to inspect daemon: No child processes (os error 10)"};
  auto read = read_runtime_stopped(written(notice));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->runtime_id, notice.runtime_id);
  EXPECT_EQ(read->status, notice.status);
}

TEST(RuntimeStopped, AcceptsEitherKeyOrderExtraKeysAndTheArrayForm) {
  // Unknown keys are skipped with everything inside them: the -1 nested in "extra" is not taken
  // for the id, and "x" may even appear twice. In the array form position decides, id first and
  // status second.
  const std::tuple<std::string, uint64_t, std::string> cases[] = {
      {R"({"runtimeId":2,"status":"exit code: 1"})", 2, "exit code: 1"},
      {" {\n \"status\" : \"s\" ,\t\"runtimeId\" : 7 } ", 7, "s"},
      {R"({"runtimeId":1,"extra":{"runtimeId":-1,"a":[1.5,{"status":0}]},"status":"s","n":null})",
       1, "s"},
      {R"({"x":1,"runtimeId":3,"x":true,"status":""})", 3, ""},
      {R"([3,"s"])", 3, "s"},
      {" [ 0 , \"\\u00e9\" ] ", 0, "é"},
      {R"({"runtimeId":18446744073709551615,"status":"max"})", 18446744073709551615u, "max"},
  };
  for (const auto& [payload, id, status] : cases) {
    auto read = read_runtime_stopped(payload);
    ASSERT_TRUE(read) << payload << ": " << read.error();
    EXPECT_EQ(read->runtime_id, id) << payload;
    EXPECT_EQ(read->status, status) << payload;
  }
}

TEST(RuntimeStopped, RefusesMissingRepeatedOrMistypedFields) {
  // The id must be written as an integer: 1.0 and 1e2 are refused although their values are whole,
  // and 18446744073709551616 is one past the uint64_t maximum. The last entry holds the byte 0xFF,
  // which never occurs in UTF-8.
  const std::string refused[] = {
      R"({"runtimeId":1})",
      R"({"status":"s"})",
      R"({})",
      R"({"runtimeId":-1,"status":"s"})",
      R"({"runtimeId":1.5,"status":"s"})",
      R"({"runtimeId":1.0,"status":"s"})",
      R"({"runtimeId":1e2,"status":"s"})",
      R"({"runtimeId":18446744073709551616,"status":"s"})",
      R"({"runtimeId":1,"runtimeId":1,"status":"s"})",
      R"({"runtimeId":1,"status":"s","status":"t"})",
      R"({"runtimeId":"1","status":"s"})",
      R"({"runtimeId":[1],"status":"s"})",
      R"({"runtimeId":1,"status":5})",
      R"({"runtimeId":1,"status":null})",
      R"({"runtimeId":1,"status":{"text":"s"}})",
      R"([1])",
      R"([1,"s",3])",
      R"([])",
      R"(["s",1])",
      R"([-1,"s"])",
      R"("text")",
      R"(5)",
      R"(null)",
      "",
      R"({"runtimeId":1,"status":"s"} x)",
      R"({"runtimeId":1,"status":"s"}{})",
      R"({runtimeId:1,"status":"s"})",
      "{\"runtimeId\":1,\"status\":\"\xff\"}",
  };
  for (const std::string& payload : refused) {
    auto read = read_runtime_stopped(payload);
    EXPECT_FALSE(read) << payload;
  }
}

TEST(RuntimeStopped, ErrorsNameTheRecord) {
  EXPECT_EQ(read_runtime_stopped("[1]").error(),
            "invalid length 1, expected struct RuntimeStopped with 2 elements");
  EXPECT_EQ(read_runtime_stopped("[1,\"s\",3]").error(),
            "invalid length 3, expected struct RuntimeStopped with 2 elements");
  EXPECT_EQ(read_runtime_stopped("\"text\"").error(),
            "invalid type: string, expected struct RuntimeStopped");
  EXPECT_EQ(read_runtime_stopped(R"({"status":"s"})").error(), "missing field `runtimeId`");
  // runtimeId is absent here too, yet the repeat is what gets reported: duplicates are found while
  // keys are read, ahead of the check for missing fields.
  EXPECT_EQ(read_runtime_stopped(R"({"status":"s","status":"s"})").error(),
            "duplicate field `status`");
}

}  // namespace
}  // namespace tolvo::runtime
