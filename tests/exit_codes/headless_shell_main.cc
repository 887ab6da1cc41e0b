// The shell's real entry on the headless backend, for tests that need the
// process's exit code and standard error. TOLVO_TEST_FAIL_BUILD and
// TOLVO_TEST_FAIL_WINDOW make the backend fail where a real desktop could.
#include <cstdlib>
#include <memory>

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
  return tolvo::shell::run_main(std::move(backend));
}
