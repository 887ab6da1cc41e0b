/*
 * Keeps the settings in memory and on disk in step. load_settings builds the store once from the
 * file; the save functions then change one part under the settings lock and write the whole record
 * before releasing it, so concurrent saves reach the file in the order they changed memory.
 */
#include "main/settings.h"

#include <algorithm>
#include <cstdlib>

namespace tolvo::shell {

namespace {

// Writes the whole record; the caller holds the settings lock.
std::expected<void, std::string> write_settings(const SettingsStore& store) {
  auto text = serialize_settings(store.settings);
  if (!text) return std::unexpected("Failed to serialize desktop settings: " + text.error());
  *text += '\n';
  return write_settings_file(store.path, *text);
}

}  // namespace

bool settings_persistence_disabled() {
  const char* value = std::getenv("VIZO_DESKTOP_DISABLE_SETTINGS_PERSISTENCE");
  return value && std::string_view(value) == "1";
}

std::expected<SettingsStore, std::string> load_settings(const platform::AppHandle& app) {
  auto dir = app.path().app_data_dir();
  if (!dir) return std::unexpected("Failed to resolve desktop settings directory: " + dir.error());
  std::filesystem::path path = *dir / SETTINGS_FILE_NAME;
  auto settings = read_settings_file(path);
  if (!settings) return std::unexpected(settings.error());
  return SettingsStore(std::move(path), std::move(*settings));
}

std::optional<std::filesystem::path> saved_workspace(const SettingsStore& store) {
  // Returns a copy made under the lock. The mutex is not recursive, so a caller must not hold it
  // already.
  std::lock_guard lock(store.mutex);
  return store.settings.workspace;
}

std::expected<void, std::string> save_workspace(SettingsStore& store, std::filesystem::path path) {
  // Leaves before memory changes as well, so with persistence off saved_workspace keeps returning
  // the loaded value.
  if (settings_persistence_disabled()) return {};
  std::lock_guard lock(store.mutex);
  store.settings.workspace = std::move(path);
  return write_settings(store);
}

std::expected<void, std::string> save_window_state(SettingsStore& store,
                                                   const platform::WebviewWindow& window) {
  // All window reads come before the lock: from this thread they wait for the main thread.
  auto position = window.outer_position();
  if (!position) return std::unexpected("Failed to read window position: " + position.error());
  auto size = window.inner_size();
  if (!size) return std::unexpected("Failed to read window size: " + size.error());
  auto maximized = window.is_maximized();
  if (!maximized) {
    return std::unexpected("Failed to read window maximized state: " + maximized.error());
  }
  // Comes after the window reads, so their failures are reported even with persistence off.
  if (settings_persistence_disabled()) return {};

  std::lock_guard lock(store.mutex);
  std::optional<WindowState>& saved = store.settings.window;
  if (*maximized) {
    // A maximised window keeps the normal geometry from before, so that
    // restoring it at the next start has somewhere to return to.
    if (saved) {
      // Saved as 1400x900 at 50,40 and then maximised, the window keeps those numbers and only the
      // flag changes.
      saved->maximized = true;
    } else {
      // No normal size is known yet, so the default one is stored instead of the maximised size.
      saved =
          WindowState{DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT, position->x, position->y, true};
    }
  } else {
    // Raised to the minimum in each dimension separately: 800x700 is stored as 900x700.
    saved = WindowState{std::max(size->width, MIN_WINDOW_WIDTH),
                        std::max(size->height, MIN_WINDOW_HEIGHT), position->x, position->y, false};
  }
  return write_settings(store);
}

}  // namespace tolvo::shell
