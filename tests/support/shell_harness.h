#pragma once

// Runs the real shell (its builder, setup and run-event handler) on the
// headless backend, with the user's folders in a temporary home.

#include <filesystem>
#include <functional>
#include <string>

#include "main/app_state.h"
#include "platform/app.h"
#include "platform/headless/headless_backend.h"
#include "support/headless_loop.h"
#include "support/temp_dir.h"

namespace tolvo::testing {

class ShellHarness {
 public:
  // Points HOME and the XDG folders into a temporary home and clears the
  // shell's own environment switches, so each test starts from nothing.
  ShellHarness();

  // Changes the context before the application is built (e.g. the updater settings).
  std::function<void(platform::ApplicationContext&)> adjust_context;
  // Prepares the backend before the application is built.
  std::function<void(platform::HeadlessBackend&)> adjust_backend;
  // Runs after the application is built and before setup, e.g. to listen to
  // the events setup emits.
  std::function<void(const platform::AppHandle&)> before_run;

  // Builds and runs the application on its own loop thread; false when the
  // build failed or the loop ended during setup. `build_error` tells why.
  bool start();
  // Asks the application to end (as the desktop session would) and waits for
  // the loop; returns the exit code.
  int stop() { return loop_.stop(); }

  platform::HeadlessBackend& backend() { return loop_.backend(); }
  platform::AppHandle handle() { return loop_.handle(); }
  shell::ApplicationState& state() { return handle().state<shell::ApplicationState>(); }
  std::optional<int> exit_code() const { return loop_.exit_code(); }
  bool restart_requested() const { return loop_.restart_requested(); }
  // Waits for the loop after the application ended by itself (e.g. a restart).
  int wait_for_exit() { return loop_.wait(); }

  const TempDir& home() const { return home_; }
  std::filesystem::path config_dir() const;
  std::filesystem::path settings_path() const;
  std::filesystem::path log_path() const;

  std::string build_error;

 private:
  TempDir home_;
  HeadlessLoop loop_;  // declared after the home, so it ends before the home goes
};

// Waits up to `timeout` for `condition`, checking every 10 ms.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tolvo::testing
