#include <cstdlib>
#include <memory>

#include "platform/os_error.h"
#include "platform/text.h"
#include "runtime/workspace_validation.h"

namespace tolvo::runtime {

std::expected<std::filesystem::path, std::string> validate_workspace(
    const std::filesystem::path& path) {
  if (auto refused = refuse_nul_in_path(path); !refused) return std::unexpected(refused.error());
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    return std::unexpected("Failed to resolve desktop workspace " + platform::path_text(path) +
                           ": " + platform::last_os_error().text());
  }
  auto accepted = accept_canonical_workspace(std::filesystem::path(resolved.get()));
  // Names are bytes here, but the settings file stores the path as UTF-8
  // text: a folder whose path is not could be opened but never saved.
  if (accepted && !platform::is_valid_utf8(accepted->native())) {
    return std::unexpected("Desktop workspace path is not valid UTF-8: " +
                           platform::path_text(*accepted));
  }
  return accepted;
}

}  // namespace tolvo::runtime
