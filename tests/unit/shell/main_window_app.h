#pragma once

// An application on the headless backend whose setup only builds "main" and
// registers an ApplicationState with its settings file in a temporary folder:
// no shell setup, so no window-state thread and no runtime run.

#include <memory>
#include <optional>
#include <thread>

#include "main/app_state.h"
#include "platform/app.h"
#include "platform/headless/headless_backend.h"
#include "support/temp_dir.h"

namespace tolvo::testing {

class MainWindowApp {
 public:
  explicit MainWindowApp(shell::DesktopSettings settings = {}) {
    auto backend = std::make_unique<platform::HeadlessBackend>();
    backend_ = backend.get();
    platform::ApplicationContext context;
    context.config.identifier = "com.tolvo.code.test";
    auto path = settings_path();
    auto app = platform::AppBuilder()
                   .setup([path, settings](
                              const platform::AppHandle& app) -> std::expected<void, std::string> {
                     app.manage(std::make_shared<shell::ApplicationState>(
                         shell::SettingsStore(path, settings), "",
                         std::make_shared<shell::RuntimeOriginHolder>()));
                     auto built = platform::WebviewWindowBuilder(app, "main", "index.html").build();
                     if (!built) return std::unexpected(built.error());
                     return {};
                   })
                   .build(std::move(backend), std::move(context));
    if (!app) throw std::runtime_error(app.error());
    app_.emplace(std::move(*app));
    loop_ = std::thread([this] { app_->run_until_exit([](const auto&, const auto&) {}); });
    if (!backend_->wait_until_running()) throw std::runtime_error("the loop did not start");
  }

  ~MainWindowApp() {
    if (loop_.joinable()) {
      backend_->request_exit();
      loop_.join();
    }
  }

  platform::HeadlessBackend& backend() { return *backend_; }
  platform::AppHandle handle() { return app_->handle(); }
  shell::ApplicationState& state() { return handle().state<shell::ApplicationState>(); }
  shell::SettingsStore& store() { return state().settings_store; }
  platform::WebviewWindow window() { return *handle().get_webview_window("main"); }
  platform::HeadlessWindow main() { return *backend_->window("main"); }

  std::filesystem::path settings_path() const { return dir_ / "desktop-state.json"; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  platform::HeadlessBackend* backend_ = nullptr;
  std::optional<platform::App> app_;
  std::thread loop_;
};

}  // namespace tolvo::testing
