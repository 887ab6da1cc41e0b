#pragma once

// An application on the headless backend with its event loop on a thread of
// its own, so a test can drive it from the test's thread.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/app.h"
#include "platform/headless/headless_backend.h"

namespace tolvo::testing {

class HeadlessLoop {
 public:
  HeadlessLoop() = default;
  HeadlessLoop(const HeadlessLoop&) = delete;
  HeadlessLoop& operator=(const HeadlessLoop&) = delete;
  // Ends a loop that still runs, as stop() does.
  ~HeadlessLoop();

  // Builds the application on a new headless backend; `adjust` prepares the
  // backend first. The error is the build's.
  std::expected<void, std::string> build(
      platform::AppBuilder builder, platform::ApplicationContext context,
      const std::function<void(platform::HeadlessBackend&)>& adjust = {});
  // Runs the loop on its own thread; false when it ended during setup.
  bool run(platform::RunEventHandler handler = {});
  // Asks the application to end (as a desktop session would) and waits for
  // the loop; returns the exit code.
  int stop();
  // Waits for a loop that ends by itself (the last window closed, a restart).
  int wait();

  platform::HeadlessBackend& backend() { return *backend_; }
  platform::AppHandle handle() { return app_->handle(); }
  bool restart_requested() const { return app_ && app_->restart_requested(); }
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  platform::HeadlessBackend* backend_ = nullptr;
  std::optional<platform::App> app_;
  std::thread thread_;
  std::optional<int> exit_code_;
};

}  // namespace tolvo::testing
