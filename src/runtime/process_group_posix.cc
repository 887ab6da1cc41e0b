#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "runtime/process_group.h"
#include "runtime/supervisor_protocol.h"

extern char** environ;

namespace tolvo::runtime {
namespace {

std::unexpected<platform::OsError> os_error(int code) {
  return std::unexpected(platform::OsError{code});
}

struct SpawnActions {
  posix_spawn_file_actions_t value;
  SpawnActions() { posix_spawn_file_actions_init(&value); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t value;
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Pipe ends stay above the descriptors the supervisor is given (the standard
// streams and its report pipe), so that installing one in the child never
// overwrites the source of another.
std::expected<platform::OwnedHandle, platform::OsError> above_standard_streams(
    platform::OwnedHandle fd) {
  if (fd.get() > supervisor::REPORT_FD) return fd;
  const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, supervisor::REPORT_FD + 1);
  if (moved < 0) return std::unexpected(platform::last_os_error());
  return platform::OwnedHandle(moved);
}

// Close-on-exec on both ends: the child gets its end through dup2, and no
// other child of the shell inherits either.
std::expected<std::pair<platform::OwnedHandle, platform::OwnedHandle>, platform::OsError>
make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(platform::last_os_error());
  platform::OwnedHandle read_end{fds[0]};
  platform::OwnedHandle write_end{fds[1]};
  auto read_moved = above_standard_streams(std::move(read_end));
  if (!read_moved) return std::unexpected(read_moved.error());
  auto write_moved = above_standard_streams(std::move(write_end));
  if (!write_moved) return std::unexpected(write_moved.error());
  return std::pair(std::move(*read_moved), std::move(*write_moved));
}

// Arranges one standard stream of the child. For a pipe the child's end goes
// to `child_ends` and the parent's end is returned.
std::expected<platform::OwnedHandle, platform::OsError> add_stream(
    SpawnActions& actions, Stdio mode, int target, std::vector<platform::OwnedHandle>& child_ends) {
  switch (mode) {
    case Stdio::inherit:
      return platform::OwnedHandle();
    case Stdio::null:
      if (int rc =
              posix_spawn_file_actions_addopen(&actions.value, target, "/dev/null", O_RDWR, 0)) {
        return os_error(rc);
      }
      return platform::OwnedHandle();
    case Stdio::piped: {
      auto pipe = make_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      auto [read_end, write_end] = std::move(*pipe);
      const bool child_reads = target == STDIN_FILENO;
      platform::OwnedHandle& child_end = child_reads ? read_end : write_end;
      if (int rc = posix_spawn_file_actions_adddup2(&actions.value, child_end.get(), target)) {
        return os_error(rc);
      }
      child_ends.push_back(std::move(child_end));
      return child_reads ? std::move(write_end) : std::move(read_end);
    }
  }
  return os_error(EINVAL);
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::expected<std::vector<std::string>, platform::OsError> child_environment(
    const ChildCommand& command) {
  std::vector<std::string> entries;
  if (command.inherit_environment) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      entries.emplace_back(*entry);
    }
  }
  for (const EnvironmentChange& change : command.environment) {
    if (change.name.empty() || change.name.find('=') != std::string::npos ||
        holds_nul(change.name) || (change.value && holds_nul(*change.value))) {
      return os_error(EINVAL);
    }
    const std::string prefix = change.name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) entries.push_back(prefix + *change.value);
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

uint32_t status_of_wait(int status) {
  return WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                           : SIGNAL_EXIT_STATUS + static_cast<uint32_t>(WTERMSIG(status));
}

// One report of the supervisor; absent at the end of the pipe.
std::expected<std::optional<supervisor::Report>, platform::OsError> read_report(int fd) {
  supervisor::Report report{};
  ssize_t n;
  while ((n = read(fd, &report, sizeof report)) < 0 && errno == EINTR) {
  }
  if (n < 0) return std::unexpected(platform::last_os_error());
  if (n != sizeof report) return std::nullopt;
  return report;
}

// The supervisor's own end without reaping it (WNOWAIT): its zombie keeps
// the group id reserved until close_child_handles. Its status is the main
// process's.
std::expected<std::optional<uint32_t>, platform::OsError> observe_supervisor_end(
    ProcessGroupChild& child, int options) {
  siginfo_t info{};
  int rc;
  while ((rc = waitid(P_PID, child.process.pid.get(), &info, WEXITED | WNOWAIT | options)) != 0 &&
         errno == EINTR) {
  }
  std::expected<std::optional<uint32_t>, platform::OsError> seen{std::nullopt};
  if (rc != 0) {
    seen = std::unexpected(platform::last_os_error());
  } else if (info.si_pid != 0) {
    seen = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status) & 0xFF
                                      : SIGNAL_EXIT_STATUS + static_cast<uint32_t>(info.si_status);
  }
  return seen;
}

// The main process's end, from the supervisor's report when other
// descendants outlive it, else from the supervisor's own end. With
// `until_all_ended`, reports are passed over until the supervisor has ended
// every descendant.
std::expected<std::optional<uint32_t>, platform::OsError> observe_exit(
    ProcessGroupChild& child, int options, bool until_all_ended = false) {
  if (!child.process.pid) return os_error(ECHILD);
  platform::OwnedHandle& reports = child.process.reports;
  while (reports) {
    if (options & WNOHANG) {
      pollfd ready{reports.get(), POLLIN, 0};
      if (poll(&ready, 1, 0) <= 0) return std::nullopt;
    }
    auto report = read_report(reports.get());
    if (!report) return std::unexpected(report.error());
    if (!*report) {
      // Closed as the supervisor ends; its end is a moment away.
      reports.reset();
      options &= ~WNOHANG;
      break;
    }
    if ((*report)->kind == supervisor::ReportKind::exited && !until_all_ended) {
      return status_of_wait(int((*report)->value));
    }
  }
  return observe_supervisor_end(child, options);
}

}  // namespace

void ChildPid::reset() {
  if (pid_ <= 0) return;
  const int pid = std::exchange(pid_, -1);
  int reaped;
  while ((reaped = waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (reaped != 0) return;
  // Still running: a thread of its own waits for its end, so that it does not
  // stay a zombie and the caller does not block. Without a thread it stays
  // one until the shell ends.
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

std::filesystem::path process_group_supervisor() {
  auto folder = platform::PathResolver{}.resource_dir();
  if (!folder) return {};
  return *folder / supervisor::PROGRAM_NAME;
}

std::expected<ProcessGroupChild, platform::OsError> spawn_process_group(
    const ProcessGroupCommand& command) {
  const ChildCommand& child_command = command.command;
  std::error_code error;
  // A relative program would otherwise be looked up from the new working directory.
  const std::filesystem::path program =
      child_command.program.is_relative() ? std::filesystem::absolute(child_command.program, error)
                                          : child_command.program;
  if (error) return os_error(error.value());
  const std::filesystem::path supervisor_program = process_group_supervisor();

  std::vector<std::string> argument_texts{supervisor_program.string(), program.string(),
                                          child_command.program.string()};
  for (const std::string& argument : child_command.arguments) {
    if (holds_nul(argument)) return os_error(EINVAL);
    argument_texts.push_back(argument);
  }
  auto environment = child_environment(child_command);
  if (!environment) return std::unexpected(environment.error());
  std::vector<char*> argv = pointers_to(argument_texts);
  std::vector<char*> envp = pointers_to(*environment);

  // The supervisor starts with the signals it waits for blocked, so that a
  // stop sent before it waits is not lost; the program gets an open mask.
  SpawnAttributes attributes;
  sigset_t waited_for;
  sigemptyset(&waited_for);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&waited_for, sig);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGCHLD);
  posix_spawnattr_setflags(&attributes.value,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes.value, 0);
  posix_spawnattr_setsigmask(&attributes.value, &waited_for);
  posix_spawnattr_setsigdefault(&attributes.value, &default_signals);

  SpawnActions actions;
  if (!child_command.working_directory.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&actions.value,
                                                      child_command.working_directory.c_str())) {
      return os_error(rc);
    }
  }

  ProcessGroupChild child;
  std::vector<platform::OwnedHandle> child_ends;
  auto stdin_pipe = add_stream(actions, child_command.stdin_mode, STDIN_FILENO, child_ends);
  if (!stdin_pipe) return std::unexpected(stdin_pipe.error());
  auto stdout_pipe = add_stream(actions, child_command.stdout_mode, STDOUT_FILENO, child_ends);
  if (!stdout_pipe) return std::unexpected(stdout_pipe.error());
  auto stderr_pipe = add_stream(actions, child_command.stderr_mode, STDERR_FILENO, child_ends);
  if (!stderr_pipe) return std::unexpected(stderr_pipe.error());
  auto reports = make_pipe();
  if (!reports) return std::unexpected(reports.error());
  auto [report_reader, report_writer] = std::move(*reports);
  if (int rc = posix_spawn_file_actions_adddup2(&actions.value, report_writer.get(),
                                                supervisor::REPORT_FD)) {
    return os_error(rc);
  }
  child_ends.push_back(std::move(report_writer));
  child.process.stdin_pipe = std::move(*stdin_pipe);
  child.process.stdout_pipe = std::move(*stdout_pipe);
  child.process.stderr_pipe = std::move(*stderr_pipe);
  child.process.reports = std::move(report_reader);
  // Descriptors the shell itself inherited without close-on-exec (a harness's
  // pipe, one a launcher left open) would otherwise reach the child.
  if (int rc =
          posix_spawn_file_actions_addclosefrom_np(&actions.value, supervisor::REPORT_FD + 1)) {
    return os_error(rc);
  }

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, supervisor_program.c_str(), &actions.value, &attributes.value,
                             argv.data(), envp.data());
  child_ends.clear();
  if (rc != 0) return os_error(rc);
  child.process.pid = ChildPid(pid);
  child.process_group = pid;

  // Back once the program runs. A supervisor that ends without a word is
  // seen by the first wait or poll.
  auto first = read_report(child.process.reports.get());
  if (first && *first && (*first)->kind == supervisor::ReportKind::start_failed) {
    // It ends at once, having reaped the program.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child.process.pid = ChildPid();
    return os_error(int((*first)->value));
  }
  return child;
}

std::expected<void, platform::OsError> kill_process_group(ProcessGroupChild& child) {
  // Without the unreaped supervisor the id may belong to someone else now.
  if (!child.process.pid || child.process_group <= 1) return os_error(ESRCH);
  child.killed = true;
  // The group first, which ends everything still in it at once; then the
  // supervisor, which ends the descendants that left the group.
  if (kill(-child.process_group, SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected(platform::last_os_error());
  }
  if (kill(child.process.pid.get(), SIGTERM) != 0 && errno != ESRCH) {
    return std::unexpected(platform::last_os_error());
  }
  return {};
}

std::expected<uint32_t, platform::OsError> wait_process_group(ProcessGroupChild& child) {
  if (child.exit_status && !(child.killed && child.process.pid)) return *child.exit_status;
  child.process.stdin_pipe.reset();
  auto status = observe_exit(child, 0, child.killed);
  if (!status) return std::unexpected(status.error());
  if (!child.exit_status) child.exit_status = **status;
  return *child.exit_status;
}

std::expected<std::optional<uint32_t>, platform::OsError> try_wait_process_group(
    ProcessGroupChild& child) {
  if (child.exit_status) return child.exit_status;
  auto status = observe_exit(child, WNOHANG);
  if (status && *status) child.exit_status = **status;
  return status;
}

void close_child_handles(ChildProcess& process) {
  process.pid.reset();
  process.reports.reset();
  process.stdin_pipe.reset();
  process.stdout_pipe.reset();
  process.stderr_pipe.reset();
}

void close_job_handles(ProcessGroupChild& child) { child.process_group = -1; }

}  // namespace tolvo::runtime
