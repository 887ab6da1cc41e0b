/*
 * Reads a file through one descriptor: the type and size checks apply to the very file that was
 * opened, not to whatever the path names later. OwnedHandle closes it on every return.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/os_error.h"
#include "platform/owned_handle.h"
#include "platform/regular_file.h"

namespace tolvo::platform {

std::expected<std::optional<std::string>, std::string> read_regular_file(
    const std::filesystem::path& path, std::size_t limit) {
  int opened;
  do {
    // Without O_NONBLOCK the open of a named pipe waits for a writer.
    opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    // Only ENOENT counts as absence; a refused permission, for instance, is an error.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_os_error().message());
  }
  OwnedHandle file{opened};
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_os_error().message());
  // Opening a directory for reading succeeds, so its error has to be made here.
  if (S_ISDIR(info.st_mode)) return std::unexpected(OsError{EISDIR}.message());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  const std::string too_large = "the file is larger than " + std::to_string(limit) + " bytes";
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return std::unexpected(too_large);

  std::string text;
  char buffer[4096];
  for (;;) {
    // One byte past the limit is enough to prove the file too large. With a limit of 10 and 10
    // bytes held, 1 more is asked for: a count of 0 means the file fits.
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - text.size());
    const ssize_t count = ::read(file.get(), buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(last_os_error().message());
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > limit) return std::unexpected(too_large);
  }
  return text;
}

}  // namespace tolvo::platform
