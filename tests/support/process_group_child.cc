/*
 * Builds a piped shell command, reads its output from a raw descriptor and tears the group down.
 */
#include "support/process_group_child.h"

#include <unistd.h>

namespace tolvo::testing {

runtime::ProcessGroupCommand shell(std::string script) {
  runtime::ProcessGroupCommand command;
  command.command.program = "/bin/sh";
  command.command.arguments = {"-c", std::move(script)};
  command.command.stdin_mode = runtime::Stdio::null;
  command.command.stdout_mode = runtime::Stdio::piped;
  command.command.stderr_mode = runtime::Stdio::inherit;
  return command;
}

// Reads byte by byte so nothing past the newline is consumed and a later read gets it. End of file
// or an error also ends the line.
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

// The kill comes first so that the wait does not depend on the script ending by itself; handles
// are closed last.
void finish(runtime::ProcessGroupChild& child) {
  (void)runtime::kill_process_group(child);
  (void)runtime::wait_process_group(child);
  runtime::close_child_handles(child.process);
  runtime::close_job_handles(child);
}

}  // namespace tolvo::testing
