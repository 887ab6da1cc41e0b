#pragma once

// Counts the inotify events of one file, for tests that must know whether
// something touched it: executing a program, for one, opens its file.

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace tolvo::testing {

class FileWatch {
 public:
  // Watches `path` for the events in `mask` (IN_OPEN, IN_CLOSE_WRITE, ...).
  FileWatch(const std::filesystem::path& path, uint32_t mask);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // False when the watch could not be set.
  explicit operator bool() const { return watch_ >= 0; }
  // True once `count` events have come since the watch began; false after
  // `timeout`.
  bool wait_for(int count, std::chrono::milliseconds timeout);
  // The events counted so far.
  int seen() const { return seen_; }

 private:
  int fd_ = -1;
  int watch_ = -1;
  int seen_ = 0;
};

}  // namespace tolvo::testing
