/*
 * Keeps the page zoom within its limits and applies it to the webview. A change reads the saved
 * factor, computes the next one, sets it on the webview and only then stores it; a finished page
 * load applies the stored factor again. Both paths hold the settings mutex just to read or write
 * the factor, not during the webview call.
 */
#include "main/zoom.h"

#include <algorithm>
#include <cmath>

namespace tolvo::shell {

double effective_zoom(std::optional<double> saved) {
  if (!saved) return DEFAULT_ZOOM;
  return std::min(MAX_ZOOM, std::max(MIN_ZOOM, *saved));
}

// Names match exactly, including case; the error lists the accepted ones.
std::expected<ZoomAction, std::string> zoom_action_from_name(std::string_view name) {
  if (name == "in") return ZoomAction::In;
  if (name == "out") return ZoomAction::Out;
  if (name == "reset") return ZoomAction::Reset;
  return std::unexpected("unknown variant `" + std::string(name) +
                         "`, expected one of `in`, `out`, `reset`");
}

std::expected<ZoomAction, std::string> parse_zoom_action(const platform::Json& value) {
  if (!value.is_string()) return std::unexpected("invalid type: expected enum ZoomAction");
  return zoom_action_from_name(value.get<std::string>());
}

double next_zoom(double current, ZoomAction action) {
  if (action == ZoomAction::Reset) return DEFAULT_ZOOM;
  double step = action == ZoomAction::In ? ZOOM_STEP : -ZOOM_STEP;
  // std::round takes halves away from zero; the grid is one decimal.
  return effective_zoom(std::round((current + step) * 10.0) / 10.0);
}

std::expected<void, std::string> change_zoom(const platform::WebviewWindow& webview,
                                             ApplicationState& state, ZoomAction action) {
  SettingsStore& store = state.settings_store;
  double current;
  {
    std::lock_guard lock(store.mutex);
    current = effective_zoom(store.settings.zoom);
  }
  double next = next_zoom(current, action);
  // A failure here returns before the store is touched, so the saved factor stays as it was.
  if (auto set = webview.set_zoom(next); !set) {
    return std::unexpected("Failed to set zoom: " + set.error());
  }
  {
    std::lock_guard lock(store.mutex);
    store.settings.zoom = next;
  }
  // The window-state thread writes the file within its period.
  state.settings_dirty = true;
  return {};
}

void apply_zoom_on_page_load(platform::WebviewWindow& webview, const platform::PageLoad& event) {
  if (event.event != platform::PageLoadEvent::Finished) return;
  // Pages that load while setup is still building the window find no state yet.
  auto* state = webview.app_handle().try_state<ApplicationState>();
  if (!state) return;
  double zoom;
  {
    std::lock_guard lock(state->settings_store.mutex);
    zoom = effective_zoom(state->settings_store.settings.zoom);
  }
  (void)webview.set_zoom(zoom);
}

}  // namespace tolvo::shell
