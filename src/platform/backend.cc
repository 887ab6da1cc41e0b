#include "platform/backend.h"

#include "platform/paths.h"

namespace tolvo::platform {

std::filesystem::path Backend::executable_path() const {
  auto exe = running_executable();
  return exe ? *exe : std::filesystem::path();
}

}  // namespace tolvo::platform
