/*
 * Starts real child processes through spawn_process_group and checks how they are waited for,
 * polled, killed and released. The children come from child_command, whose first word picks what
 * the child does, and they answer through their exit code or their piped output. Grandchildren are
 * watched through handles opened by process id, separate from those the group owns. Most tests end
 * with finish, because closing a job without kill_on_drop would leave its processes running.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "runtime/process_group.h"
#include "windows/child.h"

namespace tolvo::runtime {
namespace {

using testing_child::child_command;
using testing_child::read_all;
using testing_child::read_line;

// Kills before closing, as the handles are needed to reach and await the group. Failures are
// ignored because the child may already have ended, so this can follow a test that waited or
// killed.
void finish(ProcessGroupChild& child) {
  (void)kill_process_group(child);
  (void)wait_process_group(child);
  close_child_handles(child.process);
  close_job_handles(child);
}

// Gives up after 3000 polls 10 ms apart, at least 30 seconds, and returns nullopt both then and on
// a failed poll; only the failed poll records its own test failure.
std::optional<uint32_t> poll_until_exit(ProcessGroupChild& child) {
  for (int i = 0; i < 3000; ++i) {
    auto poll = try_wait_process_group(child);
    if (!poll) {
      ADD_FAILURE() << poll.error().text();
      return std::nullopt;
    }
    // The test is for the presence of a code, not its value, so an exit with 0 also ends the loop.
    if (*poll) return *poll;
    Sleep(10);
  }
  return std::nullopt;
}

// A process opened by id, to watch it from outside the group.
HANDLE open_process(DWORD id) {
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                     id);
}

TEST(ProcessGroupWin32, ExitCodesAreReportedByWaitAndPoll) {
  for (const auto& [code, text] : {std::pair{"3", "exit code: 3"}, std::pair{"0", "exit code: 0"},
                                   std::pair{"0xC0000005", "exit code: 0xc0000005"}}) {
    auto waited = spawn_process_group(child_command({"exit", code}));
    ASSERT_TRUE(waited) << waited.error().text();
    auto status = wait_process_group(*waited);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(exit_status_text(*status), text);

    // A second child is needed because a wait stores the exit it saw; polling the first would only
    // return that stored code.
    auto polled = spawn_process_group(child_command({"exit", code}));
    ASSERT_TRUE(polled) << polled.error().text();
    auto seen = poll_until_exit(*polled);
    ASSERT_TRUE(seen);
    EXPECT_EQ(exit_status_text(*seen), text);
    finish(*waited);
    finish(*polled);
  }
}

TEST(ProcessGroupWin32, ChildStartsSuspendedInItsJobAndIsResumed) {
  auto checked = spawn_process_group(child_command({"in-job"}));
  ASSERT_TRUE(checked) << checked.error().text();
  // The fallback 99 differs from the expected code, so a failed wait can't pass for a successful
  // exit.
  EXPECT_EQ(wait_process_group(*checked).value_or(99), 0u);
  finish(*checked);

  auto sleeper = spawn_process_group(child_command({"sleep"}));
  ASSERT_TRUE(sleeper);
  // The main thread's suspend count is back at zero.
  EXPECT_EQ(SuspendThread(sleeper->process.main_thread.get()), 0u);
  // Both calls return the count from before the call: suspending went from 0 to 1, and this takes
  // it back to 0 so the child runs on.
  EXPECT_EQ(ResumeThread(sleeper->process.main_thread.get()), 1u);
  auto poll = try_wait_process_group(*sleeper);
  ASSERT_TRUE(poll);
  EXPECT_FALSE(*poll);
  finish(*sleeper);
}

TEST(ProcessGroupWin32, KillEndsGrandchildrenAndWaitReportsTheKill) {
  auto child = spawn_process_group(child_command({"grandchild", "sleep"}));
  ASSERT_TRUE(child) << child.error().text();
  // The child's first output line is read as the grandchild's id. Opening it before the kill keeps
  // the process object alive, so its exit code can still be read after it ends.
  HANDLE grandchild = open_process(std::stoul(read_line(child->process.stdout_pipe.get())));
  ASSERT_NE(grandchild, nullptr);

  ASSERT_TRUE(kill_process_group(*child));
  auto status = wait_process_group(*child);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, RUNTIME_KILL_EXIT_CODE);
  EXPECT_EQ(exit_status_text(*status), "exit code: 1");
  // The grandchild must have ended before its code is read, as GetExitCodeProcess reports
  // STILL_ACTIVE for a running process. The code then shows that the kill ended it.
  ASSERT_EQ(WaitForSingleObject(grandchild, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(grandchild, &code);
  EXPECT_EQ(code, RUNTIME_KILL_EXIT_CODE);
  CloseHandle(grandchild);
  finish(*child);
}

TEST(ProcessGroupWin32, MainExitIsReportedWhileAGrandchildRuns) {
  auto child = spawn_process_group(child_command({"grandchild", "exit"}));
  ASSERT_TRUE(child) << child.error().text();
  HANDLE grandchild = open_process(std::stoul(read_line(child->process.stdout_pipe.get())));
  ASSERT_NE(grandchild, nullptr);
  // The wait returns the main process's own code, 4, without waiting for the rest of the group.
  EXPECT_EQ(wait_process_group(*child).value_or(99), 4u);
  // A timeout of 0 only looks at the state: WAIT_TIMEOUT means the grandchild is still running.
  // The kill below must still reach it although the main process is gone.
  EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(kill_process_group(*child));
  EXPECT_EQ(WaitForSingleObject(grandchild, 30000), WAIT_OBJECT_0);
  CloseHandle(grandchild);
  finish(*child);
}

TEST(ProcessGroupWin32, SeenExitIsReturnedWithoutAskingTheSystem) {
  auto child = spawn_process_group(child_command({"exit", "7"}));
  ASSERT_TRUE(child);
  // This first wait stores the code in the child, and both later calls must answer from it.
  ASSERT_EQ(wait_process_group(*child).value_or(0), 7u);
  // With the process and port handles gone any system call would fail.
  child->process.process.reset();
  child->completion_port.reset();
  EXPECT_EQ(wait_process_group(*child).value_or(0), 7u);
  auto poll = try_wait_process_group(*child);
  ASSERT_TRUE(poll);
  EXPECT_EQ(*poll, std::optional<uint32_t>(7));
}

TEST(ProcessGroupWin32, MissingProgramFailsAndLeavesNothingOpen) {
  // The handle count is compared before and after the failed spawn, so nothing in between may keep
  // a handle open in this process.
  DWORD before = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  ProcessGroupCommand command = child_command({"exit", "0"});
  command.command.program = testing_child::self_path().parent_path() / "tolvo-missing.exe";
  // Piped streams give the spawn more handles to release when the program can't be started.
  command.command.stdin_mode = Stdio::piped;
  command.command.stderr_mode = Stdio::piped;
  auto child = spawn_process_group(command);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(child.error().text(),
            platform::OsError{ERROR_FILE_NOT_FOUND}.message() + " (os error 2)");
  DWORD after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before);
}

TEST(ProcessGroupWin32, ClosingTheJobLeavesTheGroupRunningUnlessKillOnDrop) {
  ProcessGroupCommand command = child_command({"sleep"});
  auto kept = spawn_process_group(command);
  ASSERT_TRUE(kept);
  close_job_handles(*kept);
  EXPECT_EQ(WaitForSingleObject(kept->process.process.get(), 500),
            static_cast<DWORD>(WAIT_TIMEOUT));
  // With the job handles closed the group can't be killed through its job, so the process is ended
  // directly. TerminateProcess doesn't wait for the end, hence the wait that follows.
  TerminateProcess(kept->process.process.get(), 0);
  WaitForSingleObject(kept->process.process.get(), INFINITE);
  close_child_handles(kept->process);

  command.kill_on_drop = true;
  auto ended = spawn_process_group(command);
  ASSERT_TRUE(ended);
  close_job_handles(*ended);
  EXPECT_EQ(WaitForSingleObject(ended->process.process.get(), 30000), WAIT_OBJECT_0);
  close_child_handles(ended->process);
}

TEST(ProcessGroupWin32, DroppingAChildTerminatesNothing) {
  HANDLE watched = nullptr;
  {
    auto child = spawn_process_group(child_command({"sleep"}));
    ASSERT_TRUE(child);
    // The child's own handle goes away with the scope, so a second one is opened while the process
    // is known to exist.
    watched = open_process(GetProcessId(child->process.process.get()));
    ASSERT_NE(watched, nullptr);
  }
  EXPECT_EQ(WaitForSingleObject(watched, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(watched, 0);
  CloseHandle(watched);
}

TEST(ProcessGroupWin32, ArgumentsReachTheChildUnchanged) {
  // Windows hands a program one command line, so each argument has to survive quoting and
  // splitting. Backslashes matter only before a quote: a\\"b has to be written with five of them,
  // two doubled plus one for the quote.
  const std::vector<std::string> arguments = {"plain",
                                              "",
                                              "two words",
                                              "tab\there",
                                              R"(quote"inside)",
                                              R"(back\slash)",
                                              R"(trailing\)",
                                              R"(trailing space\ )",
                                              R"(\\server\share\)",
                                              R"(a\\"b)",
                                              "--port",
                                              "0"};
  std::vector<std::string> mode = {"args"};
  mode.insert(mode.end(), arguments.begin(), arguments.end());
  auto child = spawn_process_group(child_command(mode));
  ASSERT_TRUE(child) << child.error().text();
  std::string expected;
  // A null follows each argument, so the empty one still shows up and no boundary is lost.
  for (const std::string& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(read_all(child->process.stdout_pipe.get()), expected);
  finish(*child);
}

TEST(ProcessGroupWin32, EnvironmentWorkingDirectoryAndStreams) {
  SetEnvironmentVariableW(L"TOLVO_PG_KEPT", L"kept");
  SetEnvironmentVariableW(L"TOLVO_PG_GONE", L"gone");
  SetEnvironmentVariableW(L"TOLVO_PG_CASE", L"old");
  ProcessGroupCommand command =
      child_command({"env", "TOLVO_PG_KEPT", "TOLVO_PG_SET", "TOLVO_PG_GONE", "TOLVO_PG_CASE"});
  // A later entry for the same name wins, nullopt removes an inherited variable, and names match
  // without regard to case, so tolvo_pg_case replaces the inherited TOLVO_PG_CASE.
  command.command.environment = {{"TOLVO_PG_SET", "one"},
                                 {"TOLVO_PG_SET", "two"},
                                 {"TOLVO_PG_GONE", std::nullopt},
                                 {"tolvo_pg_case", "new"}};
  auto child = spawn_process_group(command);
  ASSERT_TRUE(child) << child.error().text();
  // The length is given because the text holds nulls: 5 + 4 + 8 + 4 = 21 bytes.
  EXPECT_EQ(read_all(child->process.stdout_pipe.get()),
            std::string("kept\0two\0<unset>\0new\0", 21));
  finish(*child);

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  command = child_command({"cwd"});
  command.command.working_directory = temp;
  auto in_temp = spawn_process_group(command);
  ASSERT_TRUE(in_temp) << in_temp.error().text();
  const std::string directory = read_all(in_temp->process.stdout_pipe.get());
  // GetTempPathW ends its path with a backslash, which the directory reported by the child lacks.
  EXPECT_TRUE(directory + "\\" == std::filesystem::path(temp).string()) << directory;
  finish(*in_temp);

  command = child_command({"echo"});
  command.command.stdin_mode = Stdio::piped;
  command.command.stderr_mode = Stdio::piped;
  auto echo = spawn_process_group(command);
  ASSERT_TRUE(echo) << echo.error().text();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(echo->process.stdin_pipe.get(), "hello", 5, &written, nullptr));
  // The wait closes standard input, which ends the child's read.
  EXPECT_EQ(wait_process_group(*echo).value_or(99), 0u);
  EXPECT_FALSE(echo->process.stdin_pipe);
  // Reading after the wait works because these few bytes fit in the pipes; a child with more
  // output than that would block on writing and never exit.
  EXPECT_EQ(read_all(echo->process.stdout_pipe.get()), "hello");
  EXPECT_EQ(read_all(echo->process.stderr_pipe.get()), "err");
  finish(*echo);
}

}  // namespace
}  // namespace tolvo::runtime
