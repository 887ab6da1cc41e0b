#pragma once

// Forces an interleaving in code that has no place to hold it: the thread
// that makes the n-th write to one 8-byte variable is paused right after it,
// while the test lets other threads run. A hardware watchpoint (a Linux perf
// event) stops it there. One at a time per process.

#include <chrono>
#include <optional>
#include <string>

namespace tolvo::testing {

class WritePause {
 public:
  // Watches writes to the 8 bytes at `address` by the calling thread and by
  // every thread started from it (and from those) after this point. The
  // thread that makes the `nth` of them stays paused until resume(), or for
  // `longest` at most, so that code that makes others wait for it still ends.
  WritePause(const void* address, int nth,
             std::chrono::milliseconds longest = std::chrono::seconds(10));
  // Resumes a paused thread and ends the watch.
  ~WritePause();
  WritePause(const WritePause&) = delete;
  WritePause& operator=(const WritePause&) = delete;

  // Why the watch could not be set; empty when it was.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // True once a thread is paused at the write; false after `timeout`.
  bool wait_until_paused(std::chrono::milliseconds timeout);
  void resume();

 private:
  std::optional<std::string> unavailable_;
  int fd_ = -1;
};

}  // namespace tolvo::testing
