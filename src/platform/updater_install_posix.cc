#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/updater.h"

namespace tolvo::platform {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<InstallTarget, std::string> resolve_install_target(InstallTarget target) {
  if (!target.executable.empty()) return target;
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected("cannot find the running executable: " + error.message());
  }
  // The kernel marks an executable that was removed or replaced since it started.
  if (exe.native().ends_with(" (deleted)")) {
    return std::unexpected("the running executable " + exe.string() + " no longer exists");
  }
  target.executable = std::move(exe);
  return target;
}

// Written beside the executable, then renamed over it, so that the executable is at every moment
// either wholly the old file or wholly the new one.
std::expected<void, std::string> install_verified_package(std::string_view package,
                                                          const InstallTarget& target) {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::canonical(target.executable, error);
  if (error) {
    return std::unexpected("cannot find the installed executable " + target.executable.string() +
                           ": " + error.message());
  }
  struct stat old_file {};
  if (::stat(exe.c_str(), &old_file) != 0) {
    return std::unexpected("cannot inspect " + exe.string() + ": " + errno_text(errno));
  }
  if (!S_ISREG(old_file.st_mode)) {
    return std::unexpected("the installed executable " + exe.string() + " is not a regular file");
  }

  std::string temporary = (exe.parent_path() / ("." + exe.filename().string() + ".update-XXXXXX"));
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("cannot create a temporary file beside " + exe.string() + ": " +
                           errno_text(errno));
  }
  auto fail = [&](const std::string& what) -> std::expected<void, std::string> {
    std::string message = what + " " + temporary + ": " + errno_text(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(message);
  };

  std::string_view rest = package;
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fchmod(fd, old_file.st_mode & 07777) != 0) return fail("cannot set the mode of");
  if (::fsync(fd) != 0) return fail("cannot flush");
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail("cannot close");
  if (::rename(temporary.c_str(), exe.c_str()) != 0) return fail("cannot rename");

  // Makes the rename itself durable; the installation has happened either way.
  int dir = ::open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tolvo::platform
