#pragma once

// What the runtime supervisor and the shell tell each other on Linux (see
// process_group_posix.cc). The shell starts the supervisor as
//   tolvo-runtime-supervisor <program> <argv0> [<argument>...]
// with the child's streams, environment and working folder, and the write
// end of a pipe as REPORT_FD; the supervisor reports on it.

#include <cstdint>
#include <string_view>

namespace tolvo::runtime::supervisor {

// Beside the shell's program.
inline constexpr std::string_view PROGRAM_NAME = "tolvo-runtime-supervisor";

inline constexpr int REPORT_FD = 3;

enum class ReportKind : uint32_t {
  // The program runs: the spawn is complete.
  started = 1,
  // The program could not be started; `value` is the errno. The supervisor
  // then ends.
  start_failed = 2,
  // The program has ended while other descendants still run; `value` is its
  // wait status. A supervisor that has nothing left to hold ends with the
  // program's status as its own instead, and reports nothing.
  exited = 3,
};

// Written in one write, far below PIPE_BUF, so it arrives whole.
struct Report {
  ReportKind kind;
  uint32_t value;
};

}  // namespace tolvo::runtime::supervisor
