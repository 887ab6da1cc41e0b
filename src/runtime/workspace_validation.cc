#include "runtime/workspace_validation.h"

#include "runtime/extended_path.h"
#include "runtime/utf.h"

namespace tolvo::runtime {

std::expected<std::filesystem::path, std::string> accept_canonical_workspace(
    const std::filesystem::path& canonical) {
  std::filesystem::path path = simplified_path(canonical);
  if (has_extended_prefix(path)) {
    return std::unexpected(
        "Desktop workspace path uses an unsupported Windows extended-length form: " +
        path_text(path) +
        ". Choose a local drive path; network (UNC) shares, paths over 260 characters, and names "
        "ending in a dot or space are not supported.");
  }
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    return std::unexpected("Desktop workspace is not a directory: " + path_text(path));
  }
  return path;
}

}  // namespace tolvo::runtime
