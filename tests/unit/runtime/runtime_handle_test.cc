/*
 * Checks that a RuntimeHandle carries the duty to stop its process group: destroying or replacing
 * it sets the stopped flag and ends the group, while a move passes the duty on. Each run starts a
 * shell with a sleeping grandchild and shares its slot and flag with the handle, so both can be
 * examined after the handle is gone.
 */
#include "runtime/runtime_handle.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <optional>

#include "support/process_group_child.h"
#include "support/processes.h"

namespace tolvo::runtime {
namespace {

using testing::ends_within;
using testing::process_alive;
using testing::read_line;
using testing::shell;

struct TestRun {
  ChildSlot slot;
  StoppedFlag stopped;
  pid_t main = -1;
  pid_t grandchild = -1;
};

TestRun start_run() {
  auto child = spawn_process_group(shell("sleep 1000 & echo $!; wait"));
  EXPECT_TRUE(child) << child.error().text();
  TestRun run;
  // Both pids are copied before the child is moved into its slot, as is_stopped needs them once
  // the slot is empty.
  run.main = child->process.pid.get();
  run.grandchild = std::stoi(read_line(child->process.stdout_pipe.get()));
  run.slot = make_child_slot(std::move(*child));
  run.stopped = make_stopped_flag();
  return run;
}

RuntimeHandle handle_for(const TestRun& run, uint64_t id) {
  return RuntimeHandle(platform::Url::parse("http://127.0.0.1:4000/").value(), std::string(64, 'a'),
                       run.slot, run.stopped, id);
}

bool is_stopped(const TestRun& run) {
  // The waitpid comes last and gives -1 only if the spawned process was already reaped; 0 would
  // mean that it still runs.
  return *run.stopped && !run.slot->child &&
         ends_within(run.grandchild, std::chrono::seconds(30)) &&
         waitpid(run.main, nullptr, WNOHANG) == -1;
}

TEST(RuntimeHandle, DroppingAHandleSetsTheFlagAndStopsTheGroup) {
  TestRun run = start_run();
  { RuntimeHandle handle = handle_for(run, 1); }
  EXPECT_TRUE(is_stopped(run));
}

TEST(RuntimeHandle, ReplacingAHandleStopsOnlyTheOldGroup) {
  TestRun old_run = start_run();
  TestRun new_run = start_run();
  std::optional<RuntimeHandle> installed(handle_for(old_run, 1));
  *installed = handle_for(new_run, 2);
  // The assignment above has to stop the old group before the handle takes over the new slot, flag
  // and id.
  EXPECT_TRUE(is_stopped(old_run));
  EXPECT_EQ(installed->runtime_id, 2u);
  EXPECT_FALSE(*new_run.stopped);
  EXPECT_TRUE(new_run.slot->child);
  EXPECT_TRUE(process_alive(new_run.grandchild));
  installed.reset();
  EXPECT_TRUE(is_stopped(new_run));
}

TEST(RuntimeHandle, AMovedFromHandleStopsNothing) {
  TestRun run = start_run();
  std::optional<RuntimeHandle> kept;
  {
    RuntimeHandle first = handle_for(run, 3);
    // The moved-from handle is destroyed at the end of this block and must leave the flag and the
    // group alone.
    kept.emplace(std::move(first));
  }
  EXPECT_FALSE(*run.stopped);
  EXPECT_TRUE(run.slot->child);
  EXPECT_EQ(kept->url.href(), "http://127.0.0.1:4000/");
  kept.reset();
  EXPECT_TRUE(is_stopped(run));
}

TEST(RuntimeHandle, DroppingAfterTheGroupWasCollectedOnlySetsTheFlag) {
  TestRun run = start_run();
  // Stopping through the slot leaves the flag unset, so the handle's destructor has only the flag
  // left to set and must cope with an empty slot.
  stop_runtime_child(run.slot);
  ASSERT_FALSE(*run.stopped);
  { RuntimeHandle handle = handle_for(run, 4); }
  EXPECT_TRUE(*run.stopped);
  EXPECT_FALSE(run.slot->child);
}

}  // namespace
}  // namespace tolvo::runtime
