/*
 * Keeps a running count of inotify events on one path. The constructor sets the watch, and the
 * kernel queues events until wait_for reads them, so seen_ moves only during that call. The count
 * carries over between calls: a caller asks for a total, not for an increment.
 */
#include "support/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

namespace tolvo::testing {

FileWatch::FileWatch(const std::filesystem::path& path, uint32_t mask) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), mask);
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::wait_for(int count, std::chrono::milliseconds timeout) {
  if (watch_ < 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (seen_ < count) {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->wd == watch_ && !(event->mask & IN_IGNORED)) ++seen_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (seen_ >= count) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Checked after the queue is drained, so a timeout of zero still counts what has already
    // arrived.
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    poll(&ready, 1, int(std::min<long long>(left.count(), 100)));
  }
  return true;
}

}  // namespace tolvo::testing
