// The shell's real entry on the headless backend, for tests that need the
// process's exit code, its standard error, or its end by a signal.
// TOLVO_TEST_FAIL_BUILD and TOLVO_TEST_FAIL_WINDOW make the backend fail where
// a real desktop could. SIGTERM asks the application to end, as a desktop
// session would.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "main/startup.h"
#include "platform/headless/headless_backend.h"

int main() {
  auto backend = std::make_unique<tolvo::platform::HeadlessBackend>();
  if (std::getenv("TOLVO_TEST_FAIL_BUILD")) {
    backend->fail_next("init", "the web engine could not be created");
  }
  if (std::getenv("TOLVO_TEST_FAIL_WINDOW")) {
    backend->fail_next("create_window", "the window could not be created");
  }
  // Every thread started from here on inherits the blocked mask, so only the
  // waiter below sees the signal.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto* raw = backend.get();
  std::thread([raw, signals] {
    int received = 0;
    sigwait(&signals, &received);
    raw->request_exit();
  }).detach();
  return tolvo::shell::run_main(std::move(backend));
}
