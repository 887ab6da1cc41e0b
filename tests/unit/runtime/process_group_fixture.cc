#include "unit/runtime/process_group_fixture.h"

#include <unistd.h>

#include <fstream>
#include <thread>

namespace tolvo::runtime::testing_fixture {

ProcessGroupCommand shell(std::string script) {
  ProcessGroupCommand command;
  command.command.program = "/bin/sh";
  command.command.arguments = {"-c", std::move(script)};
  command.command.stdin_mode = Stdio::null;
  command.command.stdout_mode = Stdio::piped;
  command.command.stderr_mode = Stdio::inherit;
  return command;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z' &&
         line[paren + 2] != 'X';
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (is_running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void finish(ProcessGroupChild& child) {
  (void)kill_process_group(child);
  (void)wait_process_group(child);
  close_child_handles(child.process);
  close_job_handles(child);
}

}  // namespace tolvo::runtime::testing_fixture
