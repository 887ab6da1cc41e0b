/*
 * Finds the running program by reading the /proc/self/exe link; an error gives an empty path.
 */
#include <system_error>

#include "platform/backend.h"

namespace tolvo::platform {

std::filesystem::path Backend::executable_path() const {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe;
}

}  // namespace tolvo::platform
