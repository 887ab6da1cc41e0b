#include "main/settings.h"

#include <fstream>

namespace tolvo::shell {

std::atomic<uint64_t> SETTINGS_WRITE_COUNTER{1};

std::expected<SettingsStore, std::string> load_settings(const platform::AppHandle& app) {
  auto dir = app.path().app_data_dir();
  if (!dir) return std::unexpected("Failed to resolve desktop settings directory: " + dir.error());
  return SettingsStore(*dir / SETTINGS_FILE_NAME, DesktopSettings{});
}

std::optional<std::filesystem::path> saved_workspace(const SettingsStore& store) {
  std::lock_guard lock(store.mutex);
  return store.settings.workspace;
}

std::expected<void, std::string> save_workspace(SettingsStore&, std::filesystem::path) {
  return {};
}

std::expected<void, std::string> save_window_state(SettingsStore&, const platform::WebviewWindow&) {
  return {};
}

}  // namespace tolvo::shell
