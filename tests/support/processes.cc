#include "support/processes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvo::testing {

namespace {

struct Stat {
  char state = '?';
  pid_t pgid = 0;
};

bool read_stat(pid_t pid, Stat& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  // After the command name: state, ppid, pgrp.
  const char* rest = text.c_str() + close + 2;
  out.state = rest[0];
  char* end = nullptr;
  std::strtol(rest + 1, &end, 10);  // ppid
  out.pgid = pid_t(std::strtol(end, nullptr, 10));
  return true;
}

template <class F>
std::vector<pid_t> live_where(F&& keep) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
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

std::vector<pid_t> processes_with_argument(std::string_view needle) {
  return live_where([&](pid_t pid, const Stat&) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(needle) != std::string::npos;
  });
}

bool process_alive(pid_t pid) {
  Stat stat;
  return read_stat(pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

}  // namespace tolvo::testing
