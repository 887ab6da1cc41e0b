/*
 * Runs real /bin/sh children to check how a process group is spawned, polled, waited for, killed
 * and released. Scripts report pids and results on their piped standard output, so a test reads
 * that pipe before it kills or closes anything. A wait records the main process's exit but leaves
 * the supervisor unreaped; closing the child's handles is what reaps it. Several checks use
 * waitpid directly to tell these two states apart.
 */
#include "runtime/process_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/process_group_child.h"
#include "support/processes.h"

namespace tolvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ends_within;
using testing::finish;
using testing::process_alive;
using testing::read_all;
using testing::read_line;
using testing::shell;

// The directory iteration's own descriptor is listed too. It takes the lowest free number, so two
// calls give equal sets unless a descriptor was opened or closed in between.
std::set<std::string> open_descriptors() {
  std::set<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.insert(entry.path().filename().string());
  }
  return fds;
}

// Values up to 0x7FFFFFFF are written in decimal and those from 0x80000000 on in lower-case hex. A
// signal is its number added to SIGNAL_EXIT_STATUS, so SIGKILL, which is 9, reads "signal: 9".
TEST(ExitStatusText, CodesSignalsAndHighBit) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {3, "exit code: 3"},
      {255, "exit code: 255"},
      {0x7FFFFFFF, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {0xC0000005, "exit code: 0xc0000005"},
      {0xFFFFFFFF, "exit code: 0xffffffff"},
      {SIGNAL_EXIT_STATUS + SIGKILL, "signal: 9"},
      {SIGNAL_EXIT_STATUS + SIGTERM, "signal: 15"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(exit_status_text(status), text) << status;
}

TEST(ProcessGroup, ChildRunsInAGroupOfItsOwnUnderItsSupervisor) {
  // The child stays until the checks are done: once it ends, the supervisor
  // ends too and its /proc entry loses the link to its program.
  ProcessGroupCommand command = shell("cut -d' ' -f4,5 /proc/$$/stat; exec sleep 30");
  auto child = spawn_process_group(command);
  ASSERT_TRUE(child) << child.error().text();
  const pid_t supervisor = child->process.pid.get();
  // Fields 4 and 5 of /proc/<pid>/stat are the parent's pid and the process group. Cutting at
  // spaces works because the shell's name in field 2 contains none.
  std::istringstream seen(read_line(child->process.stdout_pipe.get()));
  pid_t parent = 0;
  pid_t group = 0;
  seen >> parent >> group;
  EXPECT_EQ(parent, supervisor);
  EXPECT_EQ(group, child->process_group);
  EXPECT_EQ(group, supervisor) << "the unreaped supervisor keeps the group's id";
  EXPECT_NE(group, getpgrp());
  // The supervisor itself is out of the group, so that a kill of the group
  // leaves it to end the descendants that left the group.
  EXPECT_EQ(getpgid(supervisor), getpgrp());
  // The exe link holds a resolved path, so the supervisor's configured path has to be made
  // canonical before the two can be equal.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(supervisor) + "/exe"),
            std::filesystem::canonical(process_group_supervisor()));
  finish(*child);
}

// Each script runs twice, in one child that is waited for and one that is polled, because an exit
// seen once is remembered and would hide what the other way reports.
TEST(ProcessGroup, ExitCodesAreReportedByWaitAndPoll) {
  for (const auto& [script, text] :
       {std::pair{"exit 3", "exit code: 3"}, std::pair{"exit 255", "exit code: 255"},
        std::pair{"kill -TERM $$", "signal: 15"}}) {
    auto child = spawn_process_group(shell(script));
    ASSERT_TRUE(child) << child.error().text();
    auto status = wait_process_group(*child);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(exit_status_text(*status), text);

    auto polled = spawn_process_group(shell(script));
    ASSERT_TRUE(polled);
    std::optional<uint32_t> seen;
    // A poll has two layers: the outer one tells whether it worked, the inner optional stays empty
    // while the child runs. The loop gives the child about 10 seconds, 1000 times 10 ms.
    for (int i = 0; i < 1000 && !seen; ++i) {
      auto poll = try_wait_process_group(*polled);
      ASSERT_TRUE(poll) << poll.error().text();
      seen = *poll;
      if (!seen) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(exit_status_text(*seen), text);
    finish(*child);
    finish(*polled);
  }
}

TEST(ProcessGroup, PollOfARunningChildIsAbsent) {
  // With exec the sleep replaces the shell, so the main process itself is still running when it is
  // polled.
  auto child = spawn_process_group(shell("exec sleep 1000"));
  ASSERT_TRUE(child);
  auto poll = try_wait_process_group(*child);
  ASSERT_TRUE(poll);
  EXPECT_FALSE(*poll);
  // A poll that finds the child running must not record a status, or later waits would return it
  // as the exit.
  EXPECT_FALSE(child->exit_status);
  finish(*child);
}

TEST(ProcessGroup, KillEndsGrandchildrenAndWaitReportsTheKill) {
  // The shell's final wait keeps the main process alive beside its background sleep, so one kill
  // has to end both.
  ProcessGroupCommand command = shell("sleep 1000 & echo $!; wait");
  auto child = spawn_process_group(command);
  ASSERT_TRUE(child) << child.error().text();
  const pid_t grandchild = std::stoi(read_line(child->process.stdout_pipe.get()));
  ASSERT_TRUE(process_alive(grandchild));

  ASSERT_TRUE(kill_process_group(*child));
  auto status = wait_process_group(*child);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(exit_status_text(*status), "signal: 9");
  // The grandchild is not a child of this process, so waitpid cannot report its end and it is
  // watched by its pid.
  EXPECT_TRUE(ends_within(grandchild, 30s));
  // A second kill after the group is gone is harmless.
  EXPECT_TRUE(kill_process_group(*child));
  finish(*child);
}

TEST(ProcessGroup, MainExitIsReportedWhileAGrandchildRuns) {
  auto child = spawn_process_group(shell("sleep 1000 & echo $!; exit 4"));
  ASSERT_TRUE(child);
  const pid_t grandchild = std::stoi(read_line(child->process.stdout_pipe.get()));
  // The sleep still holds the write end of the stdout pipe, so this wait must return on the main
  // process's exit and not on the end of its output.
  auto status = wait_process_group(*child);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 4u);
  EXPECT_TRUE(process_alive(grandchild));
  // The group can still be killed after its main process was waited for, which is how the
  // grandchild is reached.
  ASSERT_TRUE(kill_process_group(*child));
  EXPECT_TRUE(ends_within(grandchild, 30s));
  finish(*child);
}

TEST(ProcessGroup, SeenExitIsReturnedWithoutAskingTheSystem) {
  auto child = spawn_process_group(shell("exit 7"));
  ASSERT_TRUE(child);
  // A failed wait would give 0 here, which cannot be mistaken for the expected 7.
  ASSERT_EQ(wait_process_group(*child).value_or(0), 7u);
  // Reaped behind its back: any further system call for it would fail.
  ASSERT_EQ(waitpid(child->process.pid.get(), nullptr, 0), child->process.pid.get());
  // The supervisor is now reaped, so this wait and the poll after it can succeed only from the
  // status kept in the child.
  auto again = wait_process_group(*child);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 7u);
  auto poll = try_wait_process_group(*child);
  ASSERT_TRUE(poll);
  EXPECT_EQ(*poll, std::optional<uint32_t>(7));
}

TEST(ProcessGroup, MissingProgramFailsAndLeavesNothingOpen) {
  // Taken before the spawn, so that any pipe end left over from the failure shows up as a
  // difference.
  const auto before = open_descriptors();
  ProcessGroupCommand command = shell("");
  command.command.program = "/nonexistent/tolvo-program";
  // With stdout already piped by shell, all three streams now have pipes, so the failed spawn has
  // six ends to close.
  command.command.stdin_mode = Stdio::piped;
  command.command.stderr_mode = Stdio::piped;
  auto child = spawn_process_group(command);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, ENOENT);
  EXPECT_EQ(child.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(open_descriptors(), before);
  // No child process is left, not even a zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means this process has no children at all; a running one would have made waitpid return
  // 0. The check covers children of earlier tests in the same process too, so those must be reaped
  // as well.
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessGroup, StreamsEnvironmentAndWorkingDirectory) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvo-pg-cwd";
  std::filesystem::create_directories(dir);
  // One variable is inherited unchanged, the other is there to be removed by the command's
  // environment.
  setenv("TOLVO_PG_KEPT", "kept", 1);
  setenv("TOLVO_PG_GONE", "gone", 1);
  ProcessGroupCommand command = shell(
      "read line; echo \"$line|$TOLVO_PG_KEPT|$TOLVO_PG_SET|${TOLVO_PG_GONE-unset}|$(pwd)\"; "
      "echo err >&2");
  command.command.stdin_mode = Stdio::piped;
  command.command.stderr_mode = Stdio::piped;
  command.command.working_directory = dir;
  // Entries are applied in order over the inherited environment: the later "two" replaces "one",
  // and nullopt removes the variable. The script's ${TOLVO_PG_GONE-unset} prints "unset" only if
  // the variable is missing, not if it is merely empty.
  command.command.environment = {
      {"TOLVO_PG_SET", "one"}, {"TOLVO_PG_SET", "two"}, {"TOLVO_PG_GONE", std::nullopt}};
  auto child = spawn_process_group(command);
  ASSERT_TRUE(child) << child.error().text();
  // The script blocks in its read until this line arrives, so it has to be written before the
  // output is read to its end.
  ASSERT_EQ(::write(child->process.stdin_pipe.get(), "hello\n", 6), 6);
  // The shell's ends of the pipes are not inherited by the child.
  for (int fd : {child->process.stdin_pipe.get(), child->process.stdout_pipe.get()}) {
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // The temporary directory may be reached through a symlink, while the shell reports the resolved
  // path, hence canonical.
  EXPECT_EQ(read_all(child->process.stdout_pipe.get()),
            "hello|kept|two|unset|" + std::filesystem::canonical(dir).string() + "\n");
  // Reading stdout to its end first cannot block the child, since the four bytes on stderr fit in
  // the pipe's buffer.
  EXPECT_EQ(read_all(child->process.stderr_pipe.get()), "err\n");
  EXPECT_EQ(wait_process_group(*child).value_or(99), 0u);
  finish(*child);
}

TEST(ProcessGroup, OnlyTheStandardStreamsReachTheChild) {
  // Inherited without close-on-exec, as a test harness's pipe may be, and
  // numbered apart from the descriptors a child may be given.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // F_DUPFD picks the lowest free number from 20 up and leaves close-on-exec off, so the ends
  // become 20 and 21 when both are free.
  int inherited[2] = {fcntl(ends[0], F_DUPFD, 20), fcntl(ends[1], F_DUPFD, 20)};
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_GE(inherited[0], 20);
  ASSERT_GE(inherited[1], 20);
  // Descriptor 3 is the first after the standard streams, where a leaked one would be likely to
  // land.
  std::string script = "for fd in 3";
  for (int fd : inherited) script += " " + std::to_string(fd);
  // A descriptor that reached the shell adds a line such as "20 open". The final "done" proves
  // that the loop ran, so silence is not taken for success.
  script += "; do [ -e /proc/$$/fd/$fd ] && echo \"$fd open\"; done; echo done";
  auto child = spawn_process_group(shell(script));
  // Closed only after the spawn, as the child must have had the chance to inherit them, and before
  // the assertion, which could leave the test early.
  for (int fd : inherited) ::close(fd);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(read_all(child->process.stdout_pipe.get()), "done\n");
  finish(*child);
}

TEST(ProcessGroup, RelativeProgramIsTakenFromTheShellsWorkingDirectory) {
  ProcessGroupCommand command = shell("pwd");
  // This names /bin/sh only as seen from /bin. Looked up after the child's change to "/", it would
  // mean /sh and the spawn would fail.
  command.command.program = "./sh";
  command.command.working_directory = "/";
  // Back at once: the other tests of this binary share the working directory.
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(chdir("/bin"), 0);
  auto child = spawn_process_group(command);
  std::filesystem::current_path(before);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(read_all(child->process.stdout_pipe.get()), "/\n");
  finish(*child);
}

TEST(ProcessGroup, EmptyEnvironmentAndNullStreams) {
  // The cat ends at once on the null device; with any open input it would block and "done" would
  // not be printed.
  ProcessGroupCommand command = shell("env; cat; echo done");
  command.command.program = "/bin/sh";
  command.command.inherit_environment = false;
  command.command.environment = {{"ONLY", "this"}};
  auto child = spawn_process_group(command);
  ASSERT_TRUE(child) << child.error().text();
  const std::string output = read_all(child->process.stdout_pipe.get());
  // The output is searched rather than compared whole, because a shell may set variables of its
  // own, such as PWD.
  EXPECT_NE(output.find("ONLY=this\n"), std::string::npos);
  EXPECT_EQ(output.find("HOME="), std::string::npos);
  EXPECT_TRUE(output.ends_with("done\n"));
  // Only streams in piped mode get a parent end; null and inherited ones leave these empty.
  EXPECT_FALSE(child->process.stdin_pipe);
  EXPECT_FALSE(child->process.stderr_pipe);
  finish(*child);
}

TEST(ProcessGroup, WaitClosesStandardInputFirst) {
  // The cat runs until the end of its input, so the wait would hang if it kept the write end of
  // the pipe open.
  ProcessGroupCommand command = shell("cat >/dev/null; exit 5");
  command.command.stdin_mode = Stdio::piped;
  auto child = spawn_process_group(command);
  ASSERT_TRUE(child);
  auto status = wait_process_group(*child);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 5u);
  EXPECT_FALSE(child->process.stdin_pipe);
  finish(*child);
}

TEST(ProcessGroup, DroppingAChildTerminatesNothing) {
  pid_t supervisor;
  pid_t main;
  {
    // The shell prints its pid before exec, which keeps it, so the number read is also that of the
    // sleep.
    auto child = spawn_process_group(shell("echo $$; exec sleep 1000"));
    ASSERT_TRUE(child);
    supervisor = child->process.pid.get();
    main = std::stoi(read_line(child->process.stdout_pipe.get()));
  }
  // Gives a termination wrongly caused by the drop time to take effect before the checks.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(process_alive(main));
  EXPECT_TRUE(process_alive(supervisor));
  ::kill(-supervisor, SIGKILL);
  ::kill(supervisor, SIGTERM);
  // Nothing owns the processes any more, so they were signalled by hand: the negative pid reaches
  // the group, whose id is the supervisor's pid, and the second signal the supervisor, which is
  // outside that group.
  EXPECT_TRUE(ends_within(supervisor, 30s));
}

TEST(ProcessGroup, AChildReleasedWhileItRunsIsReapedOnceItEnds) {
  ProcessGroupCommand command = shell("cat >/dev/null");
  command.command.stdin_mode = Stdio::piped;
  auto child = spawn_process_group(command);
  ASSERT_TRUE(child) << child.error().text();
  // The path is built while the pid is still held, as closing the handles lets go of it.
  const std::filesystem::path entry = "/proc/" + std::to_string(child->process.pid.get());
  // Let go of while it runs; closing its input then ends it. Nobody here
  // waits for it, and a zombie keeps its /proc entry until it is reaped.
  close_child_handles(child->process);
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = !std::filesystem::exists(entry);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << entry << " is still there";
}

TEST(ProcessGroup, ClosingReapsAnEndedChildAndKillAfterwardsSendsNothing) {
  auto child = spawn_process_group(shell("exit 0"));
  ASSERT_TRUE(child);
  const pid_t pid = child->process.pid.get();
  ASSERT_TRUE(wait_process_group(*child));
  close_child_handles(child->process);
  // The close already reaped the child, so the system knows none with this pid. The pid was copied
  // beforehand for this check.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  auto killed = kill_process_group(*child);
  ASSERT_FALSE(killed);
  // While the handles are open, killing an ended group succeeds. Once they are closed the pid may
  // belong to another process, so the kill has to fail without sending a signal.
  EXPECT_EQ(killed.error().code, ESRCH);
}

}  // namespace
}  // namespace tolvo::runtime
