/*
 * Starts programs with posix_spawn, either detached from the caller's control flow or run to the
 * end with output captured. Both ways build their argument and environment lists as owned strings
 * with pointers into them, which must live until the spawn call returns. The capturing way reads
 * two pipes under one deadline, then reaps the child and turns its status into an exit code.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tolvo::testing {

namespace {

// Texts with the null-terminated pointer list that exec takes.
struct CStrings {
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  explicit CStrings(std::vector<std::string> from) : texts(std::move(from)) {
    // Taken only after the texts have reached their final place, since moving a short string can
    // move its characters.
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  // The pointers point into the texts, which must stay where they are.
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;
};

CStrings environment_with(const Environment& env) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    // Splits at the first "=", so "A=b=c" is name A with value "b=c".
    auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  // Constructed directly in the caller's object, which is why the deleted copy constructor is no
  // obstacle.
  return CStrings(std::move(entries));
}

}  // namespace

Environment isolated_shell_environment(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_STATE_HOME", (home / ".local/state").string()},
          {"XDG_RUNTIME_DIR", home.string()},
          {"VIZO_DESKTOP_DISABLE_UPDATES", "1"}};
}

pid_t start_process(const std::vector<std::string>& argv, const Environment& env) {
  CStrings args(argv);
  CStrings envp = environment_with(env);
  pid_t pid = 0;
  // The first argument is used as a path, without a PATH search, so `argv` must hold at least the
  // program's path.
  if (posix_spawn(&pid, args.pointers[0], nullptr, nullptr, args.pointers.data(),
                  envp.pointers.data()) != 0) {
    return -1;
  }
  return pid;
}

ProcessResult run_process(const std::vector<std::string>& argv, const Environment& env,
                          std::chrono::milliseconds timeout) {
  CStrings arguments(argv);
  CStrings environment = environment_with(env);
  std::vector<char*>& envp = environment.pointers;
  std::vector<char*>& args = arguments.pointers;

  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the program; the dup2 copies on 1 and 2 do
  // not carry the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  ProcessResult result;
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    // The exit code stays at -1 here, so the error text tells a failed start from a time-out.
    result.err = std::strerror(rc);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  // Polls both pipes together so that a child filling one cannot block while the other is being
  // read. The loop ends once both reach end of file, which needs every holder of a write end to
  // have closed it.
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A time-out or an interrupted call goes back to the deadline check, which decides.
    if (poll(fds, 2, int(left.count())) <= 0) continue;
    for (auto& fd : fds) {
      if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd.fd);
        // poll ignores negative descriptors, so the finished pipe drops out while the other goes
        // on.
        fd.fd = -1;
        --open_fds;
      } else {
        (&fd == &fds[0] ? result.out : result.err).append(buffer, size_t(n));
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Needed after a kill too, or the child would remain a zombie.
  waitpid(pid, &status, 0);
  // Death by a signal is reported as a shell does: SIGTERM, 15, gives 143.
  result.exit_code = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace tolvo::testing
