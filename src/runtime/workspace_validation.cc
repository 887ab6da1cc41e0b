/*
 * Screens a workspace folder: one check refuses paths with an embedded NUL, the other simplifies a
 * canonical path and accepts it only if it has no extended-length prefix left and names a
 * directory.
 */
#include "runtime/workspace_validation.h"

#include "platform/text.h"
#include "runtime/extended_path.h"

namespace tolvo::runtime {

std::expected<void, std::string> refuse_nul_in_path(const std::filesystem::path& path) {
  using Char = std::filesystem::path::value_type;
  if (path.native().find(Char{0}) == std::filesystem::path::string_type::npos) return {};
  // Shown where the NUL stood, as a character that cannot be in a name.
  std::string shown = platform::path_text(path);
  // The replacement is U+FFFD in UTF-8, which holds no zero byte, so each pass removes one NUL and
  // the loop ends.
  for (std::size_t at; (at = shown.find('\0')) != std::string::npos;) {
    shown.replace(at, 1, "\xEF\xBF\xBD");
  }
  return std::unexpected("Desktop workspace path contains a NUL character: " + shown);
}

std::expected<std::filesystem::path, std::string> accept_canonical_workspace(
    const std::filesystem::path& canonical) {
  std::filesystem::path path = simplified_path(canonical);
  if (has_extended_prefix(path)) {
    return std::unexpected(
        "Desktop workspace path uses an unsupported Windows extended-length form: " +
        platform::path_text(path) +
        ". Choose a local drive path; network (UNC) shares, paths over 260 characters, and names "
        "ending in a dot or space are not supported.");
  }
  std::error_code error;
  // The error_code overload does not throw; a path that is missing or cannot be examined gets the
  // same message as a plain file.
  if (!std::filesystem::is_directory(path, error)) {
    return std::unexpected("Desktop workspace is not a directory: " + platform::path_text(path));
  }
  return path;
}

}  // namespace tolvo::runtime
