/*
 * Answers questions about processes by reading /proc afresh on each call, with no cache. The list
 * queries share one scan, which parses each numeric entry's stat file, drops dead processes and
 * applies the caller's predicate. The single-process queries use the same parser or read the
 * status file. A process may vanish between two reads, so a failed read counts as absence and not
 * as an error.
 */
#include "support/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/owned_handle.h"
#include "runtime/file_io.h"

namespace tolvo::testing {

std::string read_proc(const std::string& path) {
  platform::OwnedHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  if (!fd) return out;
  char buffer[4096];
  for (;;) {
    auto n = runtime::read_some(fd.get(), buffer);
    // A failure midway discards what was read, so callers never see a truncated file.
    if (!n) return {};
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

namespace {

struct Stat {
  char state = '?';
  pid_t ppid = 0;
  pid_t pgid = 0;
};

bool read_stat(pid_t pid, Stat& out) {
  std::string text = read_proc("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
  // the one that ends it. In "42 (a) b) S 1 42" the state is S, the parent 1 and the group 42.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  // After the command name: state, ppid, pgrp.
  const char* rest = text.c_str() + close + 2;
  out.state = rest[0];
  char* end = nullptr;
  // strtol skips the leading blank and leaves `end` after the parent's number, where the group's
  // begins.
  out.ppid = pid_t(std::strtol(rest + 1, &end, 10));
  out.pgid = pid_t(std::strtol(end, nullptr, 10));
  return true;
}

template <class F>
std::vector<pid_t> live_where(F&& keep) {
  std::vector<pid_t> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are processes; this also keeps stol from throwing on names such as
    // "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = pid_t(std::stol(name));
    Stat stat;
    if (!read_stat(pid, stat) || stat.state == 'Z' || stat.state == 'X') continue;
    if (keep(pid, stat)) out.push_back(pid);
  }
  return out;
}

}  // namespace

std::vector<pid_t> processes_in_group(pid_t pgid) {
  return live_where([&](pid_t, const Stat& stat) { return stat.pgid == pgid; });
}

std::vector<pid_t> children_of(pid_t parent) {
  return live_where([&](pid_t, const Stat& stat) { return stat.ppid == parent; });
}

std::vector<pid_t> processes_with_argument(std::string_view needle) {
  return live_where([&](pid_t pid, const Stat&) {
    // Arguments are separated by NUL bytes, so a needle without one cannot match across two
    // arguments.
    return read_proc("/proc/" + std::to_string(pid) + "/cmdline").find(needle) != std::string::npos;
  });
}

std::vector<pid_t> runtime_processes(std::string_view needle) {
  std::vector<pid_t> found = processes_with_argument(needle);
  std::erase_if(found, [](pid_t pid) {
    std::error_code error;
    const auto program =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // When the link cannot be read the process stays in the list.
    return !error && program.filename() == "tolvo-runtime-supervisor";
  });
  return found;
}

std::vector<pid_t> processes_with_environment(std::string_view entry) {
  return live_where([&](pid_t pid, const Stat&) {
    const std::string environment = read_proc("/proc/" + std::to_string(pid) + "/environ");
    for (std::string_view rest = environment; !rest.empty();) {
      // Entries end in NUL. For "A=1\0B=2\0" the first end is 3 and 4 bytes are dropped; the min
      // calls cover a last entry without its NUL.
      const size_t end = std::min(rest.find('\0'), rest.size());
      if (rest.substr(0, end) == entry) return true;
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
  });
}

pid_t process_group_of(pid_t pid) {
  Stat stat;
  return read_stat(pid, stat) && stat.state != 'Z' && stat.state != 'X' ? stat.pgid : 0;
}

bool process_alive(pid_t pid) {
  Stat stat;
  return read_stat(pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

// Looks before checking the time, so a process already gone gives true even with a zero limit.
bool ends_within(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string status_field(pid_t pid, std::string_view field) {
  // The added newline lets the first line match like the others, and anchoring the key to a line
  // start keeps a field from matching inside a longer name.
  const std::string text = "\n" + read_proc("/proc/" + std::to_string(pid) + "/status");
  const std::string key = "\n" + std::string(field) + ":";
  const auto at = text.find(key);
  if (at == std::string::npos) return {};
  const auto start = text.find_first_not_of(" \t", at + key.size());
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

long status_kb(pid_t pid, std::string_view field) {
  // Parsing stops at the unit: "1234 kB" gives 1234, and an empty field gives 0.
  return std::strtol(status_field(pid, field).c_str(), nullptr, 10);
}

bool reset_peak_memory(pid_t pid) {
  int fd = open(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, "5", 1) == 1;
  close(fd);
  return written;
}

}  // namespace tolvo::testing
