#pragma once

// Runs the real shell (its builder, setup and run-event handler) on the
// headless backend, with the user's folders in a temporary home.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "main/app_state.h"
#include "platform/app.h"
#include "platform/headless/headless_backend.h"
#include "support/temp_dir.h"

namespace tolvo::testing {

class ShellHarness {
 public:
  // Points HOME and the XDG folders into a temporary home and clears the
  // shell's own environment switches, so each test starts from nothing.
  ShellHarness();
  ~ShellHarness();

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
  int stop();

  platform::HeadlessBackend& backend() { return *backend_; }
  platform::AppHandle handle() { return app_->handle(); }
  shell::ApplicationState& state() { return app_->handle().state<shell::ApplicationState>(); }
  std::optional<int> exit_code() const { return exit_code_; }
  bool restart_requested() const { return app_ && app_->restart_requested(); }
  // Waits for the loop after the application ended by itself (e.g. a restart).
  int wait_for_exit();

  const TempDir& home() const { return home_; }
  std::filesystem::path config_dir() const;
  std::filesystem::path settings_path() const;
  std::filesystem::path log_path() const;

  std::string build_error;

 private:
  TempDir home_;
  platform::HeadlessBackend* backend_ = nullptr;
  std::optional<platform::App> app_;
  std::thread loop_;
  std::optional<int> exit_code_;
};

// Waits up to `timeout` for `condition`, checking every 10 ms.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tolvo::testing
