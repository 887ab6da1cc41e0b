/*
 * Implements both ends of the tests' child process. On the parent's side child_command builds a
 * command that starts this same executable with --child, and read_all and read_line collect what
 * it prints. On the child's side run_child picks a behaviour from the first argument and returns
 * the exit code. Codes 90, 91 and 99 stand for a failed process start, a failed job query and an
 * unknown mode.
 */
#include "windows/child.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tolvo::runtime::testing_child {
namespace {

// Writes by length, so NUL bytes get through, and flushes at once because the caller may sleep
// forever afterwards and be ended from outside.
void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Starts this executable again with `--child sleep`, inside the caller's job,
// and reports its process id on standard output.
int start_grandchild(bool then_exit) {
  // CreateProcessW may write into its command line, so this has to be a modifiable string. The
  // quotes keep a path with spaces in one piece.
  std::wstring line = L"\"" + self_path().wstring() + L"\" --child sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  // With FALSE for handle inheritance the grandchild does not inherit the child's output pipe and
  // so cannot hold it open.
  if (!CreateProcessW(self_path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &created)) {
    return 90;
  }
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  write_out(std::to_string(created.dwProcessId) + "\n");
  if (then_exit) return 4;
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int run_child(const std::vector<std::string>& arguments) {
  // In text mode the C runtime would turn each '\n' into "\r\n" and the parent would read other
  // bytes than were written.
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string& mode = arguments.at(0);
  // Base 0 accepts decimal and 0x forms, so "0x10" exits with 16.
  if (mode == "exit") return static_cast<int>(std::strtoul(arguments.at(1).c_str(), nullptr, 0));
  if (mode == "sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == "in-job") {
    // Checked first thing: a child that was let run before joining its job
    // could get here outside it.
    BOOL in_job = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) return 91;
    return in_job ? 0 : 2;
  }
  if (mode == "grandchild") return start_grandchild(arguments.at(1) == "exit");
  if (mode == "args") {
    // A NUL cannot occur inside an argument, so it separates them clearly even when one is empty
    // or holds a newline.
    for (size_t i = 1; i < arguments.size(); ++i) write_out(arguments[i] + '\0');
    return 0;
  }
  if (mode == "env") {
    for (size_t i = 1; i < arguments.size(); ++i) {
      const char* value = std::getenv(arguments[i].c_str());
      write_out((value ? std::string(value) : "<unset>") + '\0');
    }
    return 0;
  }
  if (mode == "cwd") {
    write_out(std::filesystem::current_path().string());
    return 0;
  }
  if (mode == "echo") {
    // Answers only after standard input has ended, so the parent must close its end first.
    std::string input;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, n);
    write_out(input);
    std::fputs("err", stderr);
    return 0;
  }
  return 99;
}

std::filesystem::path self_path() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length));
}

ProcessGroupCommand child_command(std::vector<std::string> mode_and_arguments) {
  ProcessGroupCommand command;
  command.command.program = self_path();
  command.command.arguments = {"--child"};
  for (std::string& argument : mode_and_arguments) {
    command.command.arguments.push_back(std::move(argument));
  }
  // With no input to wait for, a child that reads standard input sees its end at once.
  command.command.stdin_mode = Stdio::null;
  command.command.stdout_mode = Stdio::piped;
  command.command.stderr_mode = Stdio::null;
  return command;
}

// Returns only when the last write end is closed, since ReadFile then fails; a process that keeps
// the pipe open blocks it.
std::string read_all(void* pipe) {
  std::string text;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

// Reads byte by byte so that nothing after the newline is taken from the pipe: of "12\nab" it
// returns "12" and leaves "ab" for the next reader.
std::string read_line(void* pipe) {
  std::string line;
  char c;
  DWORD n = 0;
  while (ReadFile(pipe, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
  return line;
}

}  // namespace tolvo::runtime::testing_child
