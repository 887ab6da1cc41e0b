#include "main/window_geometry.h"

#include <algorithm>
#include <thread>

#include "main/app_state.h"

namespace tolvo::shell {

void restore_window_state(const platform::WebviewWindow& window,
                          const std::optional<WindowState>& saved) {
  // Every failure is ignored: the window then keeps what it has.
  if (!saved) {
    (void)window.center();
    return;
  }
  (void)window.set_size(
      {std::max(saved->width, MIN_WINDOW_WIDTH), std::max(saved->height, MIN_WINDOW_HEIGHT)});
  // A monitor that was disconnected since would leave the window off screen.
  auto monitor = window.monitor_from_point(double(saved->x), double(saved->y));
  if (monitor && *monitor) {
    (void)window.set_position({saved->x, saved->y});
  } else {
    (void)window.center();
  }
  // Last, so that the size and position above are the normal geometry.
  if (saved->maximized) (void)window.maximize();
}

void save_main_window_state(const platform::AppHandle& app) {
  auto window = app.get_webview_window(MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)save_window_state(app.state<ApplicationState>().settings_store, *window);
}

void run_window_state_saver(platform::AppHandle app) {
  while (true) {
    std::this_thread::sleep_for(WINDOW_STATE_SAVE_INTERVAL);
    auto& state = app.state<ApplicationState>();
    if (!state.settings_dirty.exchange(false)) continue;
    // Without "main" the change is dropped until the next one sets the flag.
    auto window = app.get_webview_window(MAIN_WINDOW_LABEL);
    if (!window) continue;
    (void)save_window_state(state.settings_store, *window);
  }
}

}  // namespace tolvo::shell
