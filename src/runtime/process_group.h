#pragma once

// A child process in a group of its own, so that the child and everything it
// starts can be ended together. On Win32 the group is a job object with a
// completion port. On Linux the child runs under a small supervisor, in a
// process group whose id is the supervisor's pid; the supervisor holds the
// descendants that leave the group as well (runtime/supervisor/).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/owned_handle.h"

namespace tolvo::runtime {

enum class Stdio { null, inherit, piped };

struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;  // absent: the variable is removed
};

// What to run. Texts are UTF-8.
struct ChildCommand {
  // Run as given, never searched for; a relative path is taken from the
  // shell's working directory, not the child's.
  std::filesystem::path program;
  // On Win32 each is quoted into the command line by the C runtime's rules.
  std::vector<std::string> arguments;
  // False: the child gets only what `environment` sets.
  bool inherit_environment = true;
  // Applied in order over the starting environment.
  std::vector<EnvironmentChange> environment;
  // Empty: the shell's own.
  std::filesystem::path working_directory;
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
};

struct ProcessGroupCommand {
  ChildCommand command;
  // Win32 process creation flags; CREATE_SUSPENDED is always added.
  uint32_t creation_flags = 0;
  // Win32: closing the job ends its processes. No effect on POSIX.
  bool kill_on_drop = false;
};

// Every process still in a group ends with this code when the group is killed
// on Win32. On POSIX the group is killed with SIGKILL.
inline constexpr uint32_t RUNTIME_KILL_EXIT_CODE = 1;

// On POSIX, a main process ended by signal N has the exit status
// SIGNAL_EXIT_STATUS + N, a value no exit code (0 to 255) can take; its text
// is "signal: N".
inline constexpr uint32_t SIGNAL_EXIT_STATUS = 0x100;

#ifndef _WIN32
// The supervisor's pid, which is the group's id. It is reaped only when
// released, so that until then its zombie keeps the process group id from
// being reused and a kill of the group cannot reach anybody else's processes.
class ChildPid {
 public:
  ChildPid() = default;
  explicit ChildPid(int pid) : pid_(pid) {}
  ChildPid(ChildPid&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildPid& operator=(ChildPid&& other) noexcept {
    if (this != &other) {
      reset();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ~ChildPid() { reset(); }

  int get() const { return pid_; }
  explicit operator bool() const { return pid_ > 0; }
  // Reaps the child if it has ended; a child still running is let go of,
  // keeps running and is reaped once it ends, without blocking the caller.
  void reset();

 private:
  int pid_ = -1;
};
#endif

// The spawned main process and the parent's ends of its pipes. A pipe is
// present only for a stream the command asked to pipe; a caller may move it
// out, which leaves it empty here.
struct ChildProcess {
#ifdef _WIN32
  platform::OwnedHandle process;
  platform::OwnedHandle main_thread;
#else
  ChildPid pid;
  // The supervisor's reports; the main process's end comes here while other
  // descendants still run.
  platform::OwnedHandle reports;
#endif
  platform::OwnedHandle stdin_pipe;
  platform::OwnedHandle stdout_pipe;
  platform::OwnedHandle stderr_pipe;
};

// Move-only. Dropping it closes every handle it still holds and terminates
// nothing.
struct ProcessGroupChild {
  ChildProcess process;
#ifdef _WIN32
  platform::OwnedHandle job;
  platform::OwnedHandle completion_port;
#else
  int process_group = -1;
  // Set by a kill: a wait then lasts until every descendant has ended.
  bool killed = false;
#endif
  // Set once a wait or poll has seen the main process end; never changed after.
  std::optional<uint32_t> exit_status;
};

// Starts the command's program in a new group and lets it run. A child that
// was created before a later step failed is terminated and reaped before the
// error is returned. On Linux it returns once the program runs under its
// supervisor, found beside the running program.
std::expected<ProcessGroupChild, platform::OsError> spawn_process_group(
    const ProcessGroupCommand& command);

#ifndef _WIN32
// Where spawn_process_group looks for the supervisor; empty when the running
// program cannot be located.
std::filesystem::path process_group_supervisor();
#endif

// Ends every process of the group. Returns before they are gone.
std::expected<void, platform::OsError> kill_process_group(ProcessGroupChild& child);

// Blocks until the main process has ended and returns its exit status. Closes
// the standard-input pipe first so that a child reading it is not left waiting.
// On Linux a wait after a kill lasts until the supervisor has ended every
// descendant (a few seconds at most for one stuck in the kernel).
std::expected<uint32_t, platform::OsError> wait_process_group(ProcessGroupChild& child);

// The exit status if the main process has ended, absent while it runs. Never
// blocks.
std::expected<std::optional<uint32_t>, platform::OsError> try_wait_process_group(
    ProcessGroupChild& child);

// Releases the main process (POSIX: reaps it if it has ended) and closes the
// pipes still present. Close failures are ignored.
void close_child_handles(ChildProcess& process);

// Closes the job and its completion port (Win32); forgets the group (POSIX).
void close_job_handles(ProcessGroupChild& child);

// "exit code: " and the code, in decimal below 0x80000000 and otherwise as
// "0x" and lowercase hexadecimal; "signal: N" for a POSIX signal status.
std::string exit_status_text(uint32_t status);

}  // namespace tolvo::runtime
