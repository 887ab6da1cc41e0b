/*
 * Finds the application's folders from environment variables, the password database and /proc. The
 * data and log folders start from an XDG base directory, which falls back to the home directory,
 * so a failure to find the home reaches their callers unchanged. Paths are only put together here;
 * no folder is created or checked for existence.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/paths.h"

namespace tolvo::platform {

namespace fs = std::filesystem;

namespace {

// An XDG base directory: its variable when it holds an absolute path, else
// the given folder under the home directory.
std::expected<fs::path, std::string> xdg_dir(const PathResolver& paths, const char* variable,
                                             const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  auto home = paths.home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / fallback;
}

}  // namespace

std::expected<fs::path, OsError> running_executable() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(OsError{error.value()});
  return exe;
}

std::expected<fs::path, std::string> PathResolver::home_dir() const {
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return fs::path(home);
  // getpwuid returns null both for a missing entry and for a failure, and may leave errno alone in
  // the first case. Clearing it beforehand keeps a stale error out of the message below.
  errno = 0;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0]) {
    return fs::path(entry->pw_dir);
  }
  return std::unexpected(std::string("no home directory for this user") +
                         (errno ? ": " + last_os_error().message() : std::string()));
}

std::expected<fs::path, std::string> PathResolver::app_data_dir() const {
  auto base = xdg_dir(*this, "XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  // With XDG_CONFIG_HOME unset, HOME=/home/u and the identifier "app", this gives
  // /home/u/.config/app.
  return *base / identifier;
}

std::expected<fs::path, std::string> PathResolver::app_log_dir() const {
  auto base = xdg_dir(*this, "XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / identifier / "logs";
}

std::expected<fs::path, std::string> PathResolver::resource_dir() const {
  auto exe = running_executable();
  if (!exe) return std::unexpected("cannot locate the running program: " + exe.error().message());
  return exe->parent_path();
}

}  // namespace tolvo::platform
