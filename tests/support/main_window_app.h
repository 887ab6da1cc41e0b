/*
 * Construction does all the work: the constructor hands the builder a setup callback, has the loop
 * build it and then runs the loop, throwing when either step fails. A constructed object therefore
 * has a started loop. The accessors go through that loop to the backend, the handle and the state
 * that setup registered.
 */
#pragma once

// An application on the headless backend whose setup only builds "main" and
// registers an ApplicationState with its settings file in a temporary folder:
// no shell setup, so no window-state thread and no runtime run.

#include <memory>
#include <stdexcept>

#include "main/app_state.h"
#include "platform/app.h"
#include "platform/headless/headless_backend.h"
#include "support/headless_loop.h"
#include "support/temp_dir.h"

namespace tolvo::testing {

class MainWindowApp {
 public:
  explicit MainWindowApp(shell::DesktopSettings settings = {}) {
    platform::ApplicationContext context;
    context.config.identifier = "com.tolvo.code.test";
    auto path = settings_path();
    // The callback captures the path and settings by value, so it holds no reference to this
    // constructor's locals.
    auto builder = platform::AppBuilder().setup(
        [path, settings](const platform::AppHandle& app) -> std::expected<void, std::string> {
          app.manage(std::make_shared<shell::ApplicationState>(
              shell::SettingsStore(path, settings), "",
              std::make_shared<shell::RuntimeOriginHolder>()));
          auto built = platform::WebviewWindowBuilder(app, "main", "index.html").build();
          // A window that fails to build becomes the callback's error result, not an exception.
          if (!built) return std::unexpected(built.error());
          return {};
        });
    if (auto built = loop_.build(std::move(builder), std::move(context)); !built) {
      throw std::runtime_error(built.error());
    }
    if (!loop_.run()) throw std::runtime_error("the loop did not start");
  }

  platform::HeadlessBackend& backend() { return loop_.backend(); }
  platform::AppHandle handle() { return loop_.handle(); }
  shell::ApplicationState& state() { return handle().state<shell::ApplicationState>(); }
  shell::SettingsStore& store() { return state().settings_store; }
  // Dereferences the lookup unchecked, so "main" must still exist.
  platform::WebviewWindow window() { return *handle().get_webview_window("main"); }
  platform::HeadlessWindow main() { return *loop_.backend().window("main"); }

  std::filesystem::path settings_path() const { return dir_ / "desktop-state.json"; }
  const TempDir& dir() const { return dir_; }

 private:
  // Declared before the loop, so it is destroyed after it: the settings file's folder outlasts the
  // running application.
  TempDir dir_;
  HeadlessLoop loop_;
};

}  // namespace tolvo::testing
