/*
 * Builds shell commands for tests, reads a child's output straight from its descriptor and tears
 * the child down. Reads block until data or the end of the stream, and a read error ends them just
 * like the end.
 */
#include "unit/runtime/process_group_fixture.h"

#include <unistd.h>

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

// Takes one byte at a time so that nothing past the newline leaves the pipe and a later read_all
// still gets the rest. At the end of the stream it returns what it has, possibly an empty string.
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

// The kill comes first, since waiting for a script such as "exec sleep 1000" would otherwise last
// as long as the sleep.
void finish(ProcessGroupChild& child) {
  (void)kill_process_group(child);
  (void)wait_process_group(child);
  close_child_handles(child.process);
  close_job_handles(child);
}

}  // namespace tolvo::runtime::testing_fixture
