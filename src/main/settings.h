#pragma once

// The shell's persisted settings: the last workspace, the geometry of the
// window "main" and the zoom factor, in memory behind the settings lock and
// on disk in desktop-state.json.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/app.h"

namespace tolvo::shell {

inline constexpr std::string_view SETTINGS_FILE_NAME = "desktop-state.json";
// The shell writes a few hundred bytes, two levels deep. A larger file is not
// read: loading fails as for a file that cannot be read. Deeper text is
// refused like any other the reader does not accept.
inline constexpr std::size_t SETTINGS_FILE_SIZE_LIMIT = 1 << 20;
inline constexpr std::size_t SETTINGS_NESTING_LIMIT = 64;
inline constexpr uint32_t DEFAULT_WINDOW_WIDTH = 1280;
inline constexpr uint32_t DEFAULT_WINDOW_HEIGHT = 820;
inline constexpr uint32_t MIN_WINDOW_WIDTH = 900;
inline constexpr uint32_t MIN_WINDOW_HEIGHT = 600;

struct WindowState {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool maximized = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct DesktopSettings {
  std::optional<std::filesystem::path> workspace;
  std::optional<WindowState> window;
  std::optional<double> zoom;
  friend bool operator==(const DesktopSettings&, const DesktopSettings&) = default;
};

struct SettingsStore {
  std::filesystem::path path;
  mutable std::mutex mutex;  // the settings lock: always the innermost lock
  DesktopSettings settings;

  SettingsStore() = default;
  SettingsStore(std::filesystem::path path, DesktopSettings settings)
      : path(std::move(path)), settings(std::move(settings)) {}
  // Moved only before it is shared, so the lock is not carried over.
  SettingsStore(SettingsStore&& other) noexcept
      : path(std::move(other.path)), settings(std::move(other.settings)) {}
};

// Numbers the temporary and backup files of every settings write in this process.
extern std::atomic<uint64_t> SETTINGS_WRITE_COUNTER;

// The persistence switch VIZO_DESKTOP_DISABLE_SETTINGS_PERSISTENCE, read at
// every call: on only when its value is exactly "1".
bool settings_persistence_disabled();

std::expected<SettingsStore, std::string> load_settings(const platform::AppHandle& app);
// The settings in the file at `path`: the defaults when it is missing or its
// text is not acceptable; a message when it cannot be read or is not UTF-8.
std::expected<DesktopSettings, std::string> read_settings_file(const std::filesystem::path& path);
// The strict reader; the error says why the text was refused and is never shown.
std::expected<DesktopSettings, std::string> parse_settings(std::string_view text);

std::optional<std::filesystem::path> saved_workspace(const SettingsStore& store);
std::expected<void, std::string> save_workspace(SettingsStore& store, std::filesystem::path path);
std::expected<void, std::string> save_window_state(SettingsStore& store,
                                                   const platform::WebviewWindow& window);

// The pretty-printed text without its final line feed, or the writer's reason.
std::expected<std::string, std::string> serialize_settings(const DesktopSettings& settings);
// The shortest text that reads back as `zoom`, with ".0" on whole numbers.
std::string format_zoom(double zoom);

// The file operations of write_settings_file, so tests can make one fail.
struct SettingsFileOps {
  std::function<std::error_code(const std::filesystem::path& dir)> create_directories;
  std::function<std::error_code(const std::filesystem::path&, std::string_view)> write_file;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
  // Whether the path's metadata, following links, can be read.
  std::function<bool(const std::filesystem::path&)> exists;
  std::function<std::error_code(const std::filesystem::path&)> remove;
};
const SettingsFileOps& system_settings_file_ops();

std::expected<void, std::string> write_settings_file(
    const std::filesystem::path& path, std::string_view bytes,
    const SettingsFileOps& ops = system_settings_file_ops());

}  // namespace tolvo::shell
