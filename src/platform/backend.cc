/*
 * Words the missing-window error and finds the running program's path, which is empty when it
 * cannot be determined.
 */
#include "platform/backend.h"

#include "platform/paths.h"

namespace tolvo::platform {

std::string window_missing(std::string_view label) {
  return "the window " + std::string(label) + " does not exist";
}

std::filesystem::path Backend::executable_path() const {
  auto exe = running_executable();
  return exe ? *exe : std::filesystem::path();
}

}  // namespace tolvo::platform
