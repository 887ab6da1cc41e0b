/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe, so that ordinary code can react to them
 * outside the signal handler. hold_exit_signals has to run first; until then the descriptor is -1,
 * and both taking and waiting return false at once.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/exit_signals.h"

namespace tolvo::platform {

namespace {

std::atomic<int> read_end{-1};
std::atomic<int> write_end{-1};

extern "C" void on_exit_signal(int) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request to end; one more says nothing new.
  (void)!::write(write_end.load(), &byte, 1);
  errno = saved;
}

}  // namespace

void hold_exit_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Both ends are stored before the handlers go in, so the handler finds a real descriptor.
    read_end = fds[0];
    write_end = fds[1];
    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    // Other threads' blocking calls go on as if nothing had happened.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  });
}

int exit_signal_fd() { return read_end.load(); }

bool take_exit_signals() {
  const int fd = read_end.load();
  if (fd < 0) return false;
  bool taken = false;
  char bytes[64];
  for (;;) {
    const ssize_t count = ::read(fd, bytes, sizeof bytes);
    if (count > 0) {
      taken = true;
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      // The read end does not block, so an empty pipe gives -1 with EAGAIN and ends the drain
      // here.
      return taken;
    }
  }
}

bool wait_for_exit_signal() {
  const int fd = read_end.load();
  if (fd < 0) return false;
  pollfd watch{fd, POLLIN, 0};
  while (!take_exit_signals()) {
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
  }
  return true;
}

}  // namespace tolvo::platform
