#include <windows.h>

#include <algorithm>

#include "runtime/file_io.h"

namespace tolvo::runtime {

std::expected<std::size_t, platform::OsError> read_some(platform::NativeHandle handle,
                                                        std::span<char> buffer) {
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  for (;;) {
    DWORD count = 0;
    if (ReadFile(handle, buffer.data(), wanted, &count, nullptr)) {
      // A pipe ends only as broken; reading nothing from it is a writer's
      // empty write. A file reads nothing at its end.
      if (count == 0 && wanted > 0 && GetFileType(handle) == FILE_TYPE_PIPE) continue;
      return count;
    }
    const DWORD error = GetLastError();
    // Every writer of the pipe has closed its end.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(platform::OsError{static_cast<int>(error)});
  }
}

std::expected<void, platform::OsError> write_all(platform::NativeHandle handle,
                                                 std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    if (!WriteFile(handle, bytes.data(), wanted, &count, nullptr)) {
      return std::unexpected(platform::last_os_error());
    }
    bytes.remove_prefix(count);
  }
  return {};
}

std::expected<platform::OwnedHandle, platform::OsError> open_for_append(
    const std::filesystem::path& path) {
  // No security attributes: the handle is not inheritable.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(platform::last_os_error());
  return platform::OwnedHandle(file);
}

}  // namespace tolvo::runtime
