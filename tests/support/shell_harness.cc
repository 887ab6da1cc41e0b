/*
 * Prepares the process environment and drives the shell's real startup on the headless loop. The
 * constructor must run before `start`, so that the shell finds the temporary home. `start` goes
 * through the hooks in order: context, backend, built application, and only then the run.
 */
#include "support/shell_harness.h"

#include <thread>

#include "context/application_context.h"
#include "main/startup.h"

namespace tolvo::testing {

namespace fs = std::filesystem;

ShellHarness::ShellHarness() {
  set_env("HOME", home_.path().c_str());
  set_env("XDG_CONFIG_HOME", (home_ / ".config").c_str());
  set_env("XDG_STATE_HOME", (home_ / ".local/state").c_str());
  for (const char* name :
       {"VIZO_DESKTOP_WORKSPACE", "VIZO_DEFAULT_WORKSPACE_DIR", "VIZO_DESKTOP_DISABLE_UPDATES",
        "VIZO_DESKTOP_DISABLE_SETTINGS_PERSISTENCE", "VIZO_DESKTOP_RUNTIME_DIR"}) {
    // A null value removes the variable, so settings from the developer's own environment do not
    // leak in.
    set_env(name, nullptr);
  }
}

bool ShellHarness::start() {
  auto context = context::generate_context(context::bootstrap_assets());
  if (adjust_context) adjust_context(context);
  if (auto built = loop_.build(shell::make_app_builder(), std::move(context), adjust_backend);
      !built) {
    // Set only when the build fails; a loop that fails to run leaves it as it was.
    build_error = built.error();
    return false;
  }
  if (before_run) before_run(loop_.handle());
  return loop_.run(shell::handle_run_event);
}

fs::path ShellHarness::config_dir() const { return home_ / ".config/com.tolvo.code"; }
fs::path ShellHarness::settings_path() const { return config_dir() / "desktop-state.json"; }
fs::path ShellHarness::log_path() const {
  return home_ / ".local/state/com.tolvo.code/logs/desktop-runtime.log";
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // time-out.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tolvo::testing
