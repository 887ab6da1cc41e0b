/*
 * Stages an update package in a temporary file next to the executable it will replace, then swaps
 * it in with a rename. create() opens that file and records the old mode, append() fills it,
 * read_at() reads it back through the same descriptor, and install() finishes the sequence. These
 * steps share one State, whose destructor removes the temporary file unless the rename has
 * happened. install() gives up the descriptor, so appending or reading has to come before it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/owned_handle.h"
#include "platform/paths.h"
#include "platform/updater.h"

namespace tolvo::platform {

// An executable named by the caller is returned as it is, without a look at the disk; create()
// finds out whether it exists.
std::expected<InstallTarget, std::string> resolve_install_target(InstallTarget target) {
  if (!target.executable.empty()) return target;
  auto exe = running_executable();
  if (!exe) {
    return std::unexpected("cannot find the running executable: " + exe.error().message());
  }
  // The kernel marks an executable that was removed or replaced since it started.
  if (exe->native().ends_with(" (deleted)")) {
    return std::unexpected("the running executable " + exe->string() + " no longer exists");
  }
  target.executable = std::move(*exe);
  return target;
}

// Written beside the executable, then renamed over it, so that the executable is at every moment
// either wholly the old file or wholly the new one.
struct StagedPackage::State {
  std::filesystem::path executable;  // canonical
  // The old executable's permission bits. mkostemp() creates the file with mode 0600, so without
  // them the installed program could not be run.
  mode_t mode = 0;
  std::string path;
  OwnedHandle file;
  std::uint64_t size = 0;
  bool installed = false;

  // Covers failed and abandoned updates alike. After the rename the temporary name no longer
  // belongs to this object, so the unlink is skipped.
  ~State() {
    file.reset();
    if (!installed) ::unlink(path.c_str());
  }

  std::string failure(const std::string& what, int error) const {
    return what + " " + path + ": " + OsError{error}.message();
  }
};

StagedPackage::StagedPackage(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedPackage::StagedPackage(StagedPackage&&) noexcept = default;
// Destroying the unique_ptr needs the complete State, which the header only declares, so these
// members are defined here.
StagedPackage::~StagedPackage() = default;

std::expected<StagedPackage, std::string> StagedPackage::create(const InstallTarget& target) {
  std::error_code error;
  // Resolves symbolic links, so that the rename replaces the real file and not a link to it. It
  // also fails when the executable does not exist.
  std::filesystem::path exe = std::filesystem::canonical(target.executable, error);
  if (error) {
    return std::unexpected("cannot find the installed executable " + target.executable.string() +
                           ": " + error.message());
  }
  struct stat old_file {};
  if (::stat(exe.c_str(), &old_file) != 0) {
    return std::unexpected("cannot inspect " + exe.string() + ": " + last_os_error().message());
  }
  if (!S_ISREG(old_file.st_mode)) {
    return std::unexpected("the installed executable " + exe.string() + " is not a regular file");
  }
  // The same directory keeps both names on one file system, which rename() needs. For "/opt/x/app"
  // the template is "/opt/x/.app.update-XXXXXX"; mkostemp() overwrites the six X in place, so the
  // string then holds the real name.
  std::string temporary = exe.parent_path() / ("." + exe.filename().string() + ".update-XXXXXX");
  OwnedHandle file{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (!file) {
    return std::unexpected("cannot create a temporary file beside " + exe.string() + ": " +
                           last_os_error().message());
  }
  auto state = std::make_unique<State>();
  state->executable = std::move(exe);
  // Drops the file type bits: 0100755 becomes 0755.
  state->mode = old_file.st_mode & 07777;
  state->path = std::move(temporary);
  state->file = std::move(file);
  return StagedPackage(std::move(state));
}

std::uint64_t StagedPackage::size() const { return state_->size; }

std::expected<void, std::string> StagedPackage::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // write() may take fewer bytes than offered, so the loop goes on with the rest, and size
    // counts what was really written.
    ssize_t written = ::write(state_->file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(state_->failure("cannot write", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    state_->size += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<std::size_t, std::string> StagedPackage::read_at(std::uint64_t offset,
                                                               std::span<char> into) const {
  while (true) {
    // pread() leaves the file position alone, so reading does not disturb where append() writes
    // next. A result of 0 marks the end of the file.
    ssize_t got = ::pread(state_->file.get(), into.data(), into.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(state_->failure("cannot read", errno));
  }
}

std::expected<void, std::string> StagedPackage::install() {
  State& s = *state_;
  // Set before the rename, so that the new file never stands under the executable's name without
  // its execute bits.
  if (::fchmod(s.file.get(), s.mode) != 0)
    return std::unexpected(s.failure("cannot set the mode of", errno));
  // The contents must reach the disk before the name does; otherwise a crash after the rename
  // could leave an incomplete executable.
  if (::fsync(s.file.get()) != 0) return std::unexpected(s.failure("cannot flush", errno));
  // The one close whose failure counts: the data may only now fail to reach the disk.
  if (::close(s.file.release()) != 0) return std::unexpected(s.failure("cannot close", errno));
  if (::rename(s.path.c_str(), s.executable.c_str()) != 0) {
    return std::unexpected(s.failure("cannot rename", errno));
  }
  s.installed = true;

  // Makes the rename itself durable; the installation has happened either way.
  OwnedHandle dir{::open(s.executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir) ::fsync(dir.get());
  return {};
}

}  // namespace tolvo::platform
