#include <windows.h>

#include "platform/os_error.h"
#include "platform/owned_handle.h"
#include "platform/text.h"
#include "runtime/workspace_validation.h"

namespace tolvo::runtime {
namespace {

// The final path always comes in an extended-length form (`\\?\C:\...`).
std::expected<std::wstring, platform::OsError> final_path_of(const std::filesystem::path& path) {
  // Backup semantics let CreateFileW open folders; no access right is needed
  // to ask for the name.
  platform::OwnedHandle file{
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!file) return std::unexpected(platform::last_os_error());
  // Room for the longest path Windows has, so one call normally does.
  std::wstring buffer(32768, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(platform::last_os_error());
    // Too small a buffer gives the size needed, terminator included.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> validate_workspace(
    const std::filesystem::path& path) {
  auto final_path = final_path_of(path);
  if (!final_path) {
    return std::unexpected("Failed to resolve desktop workspace " + platform::path_text(path) +
                           ": " + final_path.error().text());
  }
  return accept_canonical_workspace(std::filesystem::path(*final_path));
}

}  // namespace tolvo::runtime
