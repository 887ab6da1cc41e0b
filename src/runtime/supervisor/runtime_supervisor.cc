// The runtime's supervisor on Linux: the one process between the shell and
// the program it runs (Node.js), so that the runtime's group holds every
// process the program or its descendants start, as a Windows job does.
//
// A process group alone does not: a descendant that calls setsid (Node's
// `detached: true`, a double-forked daemon) leaves it and outlives a kill of
// the group, holding the runtime's pipes and log. A cgroup would hold such
// descendants too, but creating one needs a delegated hierarchy that desktop
// sessions and containers often do not give. A child subreaper needs nothing:
// every orphan of the program's tree is reparented to this process, which
// can therefore always find and end them.
//
// The program runs in the group whose id is this process's pid (the shell
// keeps that pid unreaped, so the id stays reserved); this process leaves the
// group before the program starts, so that the shell's kill of the group,
// which ends everything still in it at once, does not end the supervisor.
// The shell then sends SIGTERM here, and the supervisor ends every remaining
// descendant. Its own exit status is the program's.
//
// Usage (by the shell only): tolvo-runtime-supervisor <program> <argv0> [<arg>...]
// with the report pipe as descriptor 3 (runtime/supervisor_protocol.h).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/supervisor_protocol.h"

namespace {

namespace protocol = tolvo::runtime::supervisor;

// After the stop has been asked for, remaining descendants are killed again
// every SWEEP_INTERVAL; after SWEEP_LIMIT the supervisor ends anyway, so a
// process stuck in the kernel cannot hold the shell's stop. Such a process
// has its SIGKILL already and ends when it leaves the kernel.
constexpr long SWEEP_INTERVAL_NS = 100'000'000;
constexpr long SWEEP_LIMIT_NS = 5'000'000'000;

bool reporting = false;

void report(protocol::ReportKind kind, uint32_t value) {
  if (!reporting) return;
  const protocol::Report message{kind, value};
  while (write(protocol::REPORT_FD, &message, sizeof message) < 0 && errno == EINTR) {
  }
}

long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

// The parent pid in /proc/<pid>/stat, or -1.
pid_t parent_of(const char* pid) {
  char path[32 + sizeof(dirent::d_name)];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // After the command name, which may hold anything: the state, then the parent.
  const char* close_paren = std::strrchr(text, ')');
  if (close_paren == nullptr) return -1;
  char state;
  int parent;
  if (std::sscanf(close_paren + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

// Kills whatever is left of the program's group and every child of this
// process: the program and the orphans reparented here. Their own children
// are reparented here as they die and are found by the next sweep. A child
// cannot be reaped (and its pid reused) before this process reaps it.
void kill_descendants(pid_t group) {
  if (getpgrp() != group) kill(-group, SIGKILL);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (parent_of(entry->d_name) == self) kill(pid_t(std::atoi(entry->d_name)), SIGKILL);
  }
  closedir(proc);
}

// Ends this process as the program ended: its exit code, or its signal.
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  // The program's core dump, if any, is written already.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Starts the program in this process's group and leaves the group, in that
// order: the group must have a member for its id to stay, and the program
// does not run before this process is out of it. The program's pid, or -1
// once the failure has been reported.
pid_t start_program(char** argv) {
  int ready[2];
  int gate[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(gate, O_CLOEXEC) != 0) {
    report(protocol::ReportKind::start_failed, uint32_t(errno));
    return -1;
  }
  const pid_t program = fork();
  if (program < 0) {
    report(protocol::ReportKind::start_failed, uint32_t(errno));
    return -1;
  }
  if (program == 0) {
    close(gate[1]);
    char go;
    while (read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    // The program gets the dispositions and the open mask the shell's other
    // children get.
    sigset_t none;
    sigemptyset(&none);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[1], argv + 2);
    const int error = errno;
    (void)!write(ready[1], &error, sizeof error);
    _exit(127);
  }
  close(ready[1]);
  close(gate[0]);
  // Into the shell's group; a shell already gone leaves it in the program's.
  const pid_t shell_group = getpgid(getppid());
  if (shell_group > 0) setpgid(0, shell_group);
  close(gate[1]);

  int error = 0;
  ssize_t n;
  while ((n = read(ready[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  if (n == sizeof error) {
    while (waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    report(protocol::ReportKind::start_failed, uint32_t(error));
    return -1;
  }
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM ARGV0 [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  reporting = fcntl(protocol::REPORT_FD, F_SETFD, FD_CLOEXEC) == 0;
  // A shell that has closed its end of the report pipe must not end us.
  signal(SIGPIPE, SIG_IGN);
  // Children must stay unreaped until we reap them.
  signal(SIGCHLD, SIG_DFL);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report(protocol::ReportKind::start_failed, uint32_t(errno));
    return 127;
  }
  // The shell starts us with these blocked already, so that none is lost
  // before we wait for them; blocking them again covers a start by hand.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, sig);
  sigprocmask(SIG_BLOCK, &signals, nullptr);

  const pid_t group = getpid();
  const pid_t program = start_program(argv);
  if (program < 0) return 127;
  report(protocol::ReportKind::started, 0);
  // The runtime's streams stay with the program and its descendants alone, so
  // that they close when the last of those ends.
  if (const int null = open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    close(null);
  }

  int program_status = 0;
  bool program_ended = false;
  bool reported = false;
  bool ending = false;
  long sweep_until = 0;
  for (;;) {
    bool children_left = true;
    for (;;) {
      int status;
      const pid_t reaped = waitpid(-1, &status, WNOHANG);
      if (reaped > 0) {
        if (reaped == program) {
          program_status = status;
          program_ended = true;
        }
        continue;
      }
      if (reaped < 0 && errno == EINTR) continue;
      children_left = reaped == 0;
      break;
    }
    if (program_ended && !children_left) end_as(program_status);
    if (ending) {
      // A program that never ended reads as killed (a wait status of SIGKILL).
      if (monotonic_ns() > sweep_until) end_as(program_ended ? program_status : SIGKILL);
      kill_descendants(group);
    } else if (program_ended && !reported) {
      report(protocol::ReportKind::exited, uint32_t(program_status));
      reported = true;
    }

    siginfo_t info;
    const timespec interval{0, SWEEP_INTERVAL_NS};
    const int sig = ending ? sigtimedwait(&signals, &info, &interval) : sigwaitinfo(&signals, &info);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      if (!ending) sweep_until = monotonic_ns() + SWEEP_LIMIT_NS;
      ending = true;
    }
  }
}
