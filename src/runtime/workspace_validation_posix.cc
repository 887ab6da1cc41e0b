#include <cstdlib>
#include <memory>

#include "runtime/os_error.h"
#include "runtime/utf.h"
#include "runtime/workspace_validation.h"

namespace tolvo::runtime {

std::expected<std::filesystem::path, std::string> validate_workspace(
    const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    return std::unexpected("Failed to resolve desktop workspace " + path_text(path) + ": " +
                           last_os_error().text());
  }
  return accept_canonical_workspace(std::filesystem::path(resolved.get()));
}

}  // namespace tolvo::runtime
