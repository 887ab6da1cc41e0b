#include "platform/exit_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace tolvo::platform {
namespace {

bool readable(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return ::poll(&watch, 1, 0) == 1;
}

// The steps, in a process of their own since the handlers are the
// process's; the first that fails is named on standard error.
int hold_and_take() {
  auto failed = [](const char* step) {
    std::fprintf(stderr, "failed: %s\n", step);
    return 1;
  };
  if (exit_signal_fd() != -1 || take_exit_signals() || wait_for_exit_signal()) {
    return failed("nothing held before");
  }
  hold_exit_signals();
  hold_exit_signals();
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (readable(exit_signal_fd())) return failed("readable before the signal");
    raise(signal);
    if (!readable(exit_signal_fd())) return failed("readable once it came");
    if (!take_exit_signals()) return failed("taken");
    if (take_exit_signals()) return failed("taken only once");
  }
  // Two before anyone looks are one request to end.
  raise(SIGTERM);
  raise(SIGHUP);
  if (!take_exit_signals() || readable(exit_signal_fd())) return failed("taken together");
  std::thread late([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGINT);
  });
  const bool waited = wait_for_exit_signal();
  late.join();
  if (!waited) return failed("the wait says it took one");
  if (readable(exit_signal_fd())) return failed("the wait takes what it waited for");
  return 0;
}

TEST(ExitSignalsDeathTest, AreHeldUntilTakenAndEndNothing) {
  EXPECT_EXIT(std::_Exit(hold_and_take()), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tolvo::platform
