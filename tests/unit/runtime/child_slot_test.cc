/*
 * Starts real shells that leave a sleep running in the same process group, then checks that a stop
 * ends the group, empties the shared slot and reaps the main process. The pids are noted before
 * the child moves into a slot, since the slot no longer holds it afterwards. The main process is a
 * direct child, so waitpid can check it; the grandchild is not, so it gets up to 30 seconds to
 * end.
 */
#include "runtime/child_slot.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <thread>

#include "support/process_group_child.h"
#include "support/processes.h"

namespace tolvo::runtime {
namespace {

using testing::ends_within;
using testing::read_line;
using testing::shell;

struct Group {
  ProcessGroupChild child;
  pid_t main = -1;
  pid_t grandchild = -1;
};

// A main process that waits for a grandchild sleeping in the same group.
Group group_with_grandchild() {
  // The echo prints the sleep's pid, which is read back below, and wait keeps the shell alive
  // until a test stops it.
  auto child = spawn_process_group(shell("sleep 1000 & echo $!; wait"));
  EXPECT_TRUE(child) << child.error().text();
  Group group{std::move(*child)};
  group.main = group.child.process.pid.get();
  group.grandchild = std::stoi(read_line(group.child.process.stdout_pipe.get()));
  return group;
}

// ECHILD means the pid is no longer a child of this process. A zombie still counts as unreaped:
// waitpid returns its pid, so the answer is false, though this call has then reaped it.
bool is_reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(StopRuntimeChild, EmptyOrMissingSlotReturnsAtOnce) {
  stop_runtime_child(nullptr);
  auto slot = std::make_shared<ChildSlotState>();
  stop_runtime_child(slot);
  EXPECT_FALSE(slot->child);
}

TEST(StopRuntimeChild, EndsTheWholeGroupReapsItAndEmptiesTheSlot) {
  Group group = group_with_grandchild();
  ChildSlot slot = make_child_slot(std::move(group.child));
  stop_runtime_child(slot);
  EXPECT_FALSE(slot->child);
  EXPECT_TRUE(is_reaped(group.main));
  EXPECT_TRUE(ends_within(group.grandchild, std::chrono::seconds(30)));
  // A second stop finds nothing to do.
  stop_runtime_child(slot);
}

TEST(StopRuntimeChild, TwoThreadsAtOnceEndTheGroupOnce) {
  for (int round = 0; round < 10; ++round) {
    Group group = group_with_grandchild();
    ChildSlot slot = make_child_slot(std::move(group.child));
    // Releases both stops together; repeated rounds give them more chances to overlap.
    std::barrier start(2);
    auto stop = [&] {
      start.arrive_and_wait();
      stop_runtime_child(slot);
    };
    std::thread first(stop);
    std::thread second(stop);
    first.join();
    second.join();
    EXPECT_FALSE(slot->child);
    EXPECT_TRUE(is_reaped(group.main));
    EXPECT_TRUE(ends_within(group.grandchild, std::chrono::seconds(30)));
  }
}

TEST(TerminateAndReap, KillsAndWaitsButClosesNothing) {
  Group group = group_with_grandchild();
  terminate_and_reap(group.child);
  EXPECT_EQ(group.child.exit_status, std::optional<uint32_t>(SIGNAL_EXIT_STATUS + SIGKILL));
  EXPECT_TRUE(group.child.process.pid);
  EXPECT_TRUE(group.child.process.stdout_pipe);
  EXPECT_TRUE(ends_within(group.grandchild, std::chrono::seconds(30)));
  close_child_handles(group.child.process);
  EXPECT_TRUE(is_reaped(group.main));
}

}  // namespace
}  // namespace tolvo::runtime
