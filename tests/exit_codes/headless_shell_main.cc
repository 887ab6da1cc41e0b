// The shell's real entry on the headless backend, for tests that need the
// process's exit code, its standard error, or its end by a signal.
// TOLVO_TEST_FAIL_BUILD and TOLVO_TEST_FAIL_WINDOW make the backend fail where
// a real desktop could. SIGTERM, SIGINT and SIGHUP ask the application to
// end, as a desktop session would, from the first moment on.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "main/startup.h"
#include "platform/exit_signals.h"
#include "platform/headless/headless_backend.h"

int main() {
  tolvo::platform::hold_exit_signals();
  auto backend = std::make_unique<tolvo::platform::HeadlessBackend>();
  if (std::getenv("TOLVO_TEST_FAIL_BUILD")) {
    backend->fail_next(tolvo::platform::HeadlessOp::Init, "the web engine could not be created");
  }
  if (std::getenv("TOLVO_TEST_FAIL_WINDOW")) {
    backend->fail_next(tolvo::platform::HeadlessOp::CreateWindow,
                       "the window could not be created");
  }
  auto* raw = backend.get();
  std::thread([raw] {
    if (!tolvo::platform::wait_for_exit_signal()) return;
    // A signal held from before the loop asks once the loop runs, as the
    // desktop backend's does.
    raw->wait_until_running(std::chrono::hours(24));
    raw->request_exit();
  }).detach();
  return tolvo::shell::run_main(std::move(backend));
}
