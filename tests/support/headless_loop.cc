/*
 * Runs an application's event loop on a second thread while the test drives it through the
 * backend. build must succeed before run, which dereferences both app_ and backend_. The loop
 * thread writes exit_code_, and stop and wait read it after joining.
 */
#include "support/headless_loop.h"

namespace tolvo::testing {

HeadlessLoop::~HeadlessLoop() { stop(); }

std::expected<void, std::string> HeadlessLoop::build(
    platform::AppBuilder builder, platform::ApplicationContext context,
    const std::function<void(platform::HeadlessBackend&)>& adjust) {
  auto backend = std::make_unique<platform::HeadlessBackend>();
  backend_ = backend.get();
  if (adjust) adjust(*backend_);
  auto app = builder.build(std::move(backend), std::move(context));
  if (!app) return std::unexpected(app.error());
  app_.emplace(std::move(*app));
  return {};
}

bool HeadlessLoop::run(platform::RunEventHandler handler) {
  thread_ = std::thread(
      [this, handler = std::move(handler)] { exit_code_ = app_->run_until_exit(handler); });
  return backend_->wait_until_running();
}

int HeadlessLoop::stop() {
  // A second stop, or one without a run, skips the join; with no exit code it returns -1.
  if (thread_.joinable()) {
    backend_->request_exit();
    thread_.join();
  }
  return exit_code_.value_or(-1);
}

int HeadlessLoop::wait() {
  if (thread_.joinable()) thread_.join();
  return exit_code_.value_or(-1);
}

}  // namespace tolvo::testing
