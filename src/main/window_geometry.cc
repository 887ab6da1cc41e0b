#include "main/window_geometry.h"

#include <thread>

#include "main/app_state.h"

namespace tolvo::shell {

void restore_window_state(const platform::WebviewWindow& window,
                          const std::optional<WindowState>&) {
  (void)window.center();
}

void save_main_window_state(const platform::AppHandle&) {}

void run_window_state_saver(platform::AppHandle app) {
  while (true) {
    std::this_thread::sleep_for(WINDOW_STATE_SAVE_INTERVAL);
    app.state<ApplicationState>().settings_dirty.exchange(false);
  }
}

}  // namespace tolvo::shell
