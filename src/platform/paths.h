#pragma once

// Where the application keeps its files: its data, its logs, its resources
// and the user's home folder.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/os_error.h"

namespace tolvo::platform {

// The file of the running program (on Linux with its links resolved), or
// the system's error. Any thread.
std::expected<std::filesystem::path, OsError> running_executable();

struct PathResolver {
  std::string identifier;  // the application identifier

  // The per-user configuration folder named by the identifier.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // The per-user log folder of the application.
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
  // The folder the application was installed to (the executable's folder).
  std::expected<std::filesystem::path, std::string> resource_dir() const;
  std::expected<std::filesystem::path, std::string> home_dir() const;
};

}  // namespace tolvo::platform
