/*
 * Wraps the POSIX read, write and open calls so that a signal never surfaces as an error: each
 * call is repeated on EINTR, and any other failure is returned as the OS error.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/file_io.h"

namespace tolvo::runtime {

std::expected<std::size_t, platform::OsError> read_some(platform::NativeHandle handle,
                                                        std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(handle, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(platform::last_os_error());
  }
}

std::expected<void, platform::OsError> write_all(platform::NativeHandle handle,
                                                 std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(handle, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::last_os_error());
    }
    // A write may accept only part of the bytes, so the loop goes on with the remainder: if 100 of
    // 300 are taken, the next call offers 200.
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<platform::OwnedHandle, platform::OsError> open_for_append(
    const std::filesystem::path& path) {
  for (;;) {
    // O_APPEND makes each write land at the current end of the file, even when other openers have
    // extended it. The process's umask narrows the mode 0666 when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) return platform::OwnedHandle(fd);
    if (errno != EINTR) return std::unexpected(platform::last_os_error());
  }
}

}  // namespace tolvo::runtime
