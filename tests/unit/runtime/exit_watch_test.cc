#include "runtime/exit_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/headless/headless_backend.h"
#include "runtime/runtime_stopped.h"
#include "support/process_group_child.h"
#include "support/processes.h"

namespace tolvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ends_within;
using testing::process_alive;
using testing::read_line;
using testing::shell;

// A run whose main process is `script`; it first starts a grandchild that
// sleeps in the same group and reports the grandchild's pid and its own.
struct WatchedRun {
  ChildSlot slot;
  StoppedFlag stopped = make_stopped_flag();
  pid_t supervisor = -1;  // the shell's own child
  pid_t main = -1;
  pid_t grandchild = -1;
};

WatchedRun start_run(const std::string& script) {
  auto child = spawn_process_group(shell("sleep 1000 & echo $!; echo $$; " + script));
  EXPECT_TRUE(child) << child.error().text();
  WatchedRun run;
  run.supervisor = child->process.pid.get();
  run.grandchild = std::stoi(read_line(child->process.stdout_pipe.get()));
  run.main = std::stoi(read_line(child->process.stdout_pipe.get()));
  run.slot = make_child_slot(std::move(*child));
  return run;
}

// Reaped by now, or by whoever reaps a child let go of while it still ran.
bool is_reaped(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ExitWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ApplicationContext context;
    context.config.identifier = "com.tolvo.code.test";
    auto app = platform::AppBuilder().build(std::make_unique<platform::HeadlessBackend>(),
                                            std::move(context));
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    app_->handle().listen(std::string(RUNTIME_PROCESS_STOPPED_EVENT),
                          [this](const platform::Event& event) {
                            if (on_notice) on_notice();
                            std::lock_guard guard(mutex_);
                            notices_.push_back(event.payload);
                            arrived_.notify_all();
                          });
  }

  // Runs the watcher on a thread of the test's own and waits for it to end.
  void watch_until_it_ends(const WatchedRun& run, uint64_t runtime_id) {
    std::thread watcher(watch_runtime_exit, app_->handle(), run.stopped, run.slot, runtime_id);
    watcher.join();
  }

  std::vector<std::string> notices() {
    std::lock_guard guard(mutex_);
    return notices_;
  }

  bool wait_for_notice(std::chrono::seconds limit) {
    std::unique_lock guard(mutex_);
    return arrived_.wait_for(guard, limit, [this] { return !notices_.empty(); });
  }

  std::function<void()> on_notice;
  std::optional<platform::App> app_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> notices_;
};

TEST_F(ExitWatch, ARuntimeThatEndsByItselfIsReportedOnceAndItsGroupEnded) {
  WatchedRun run = start_run("exit 1");
  watch_until_it_ends(run, 7);
  ASSERT_EQ(notices().size(), 1u);
  auto notice = read_runtime_stopped(notices()[0]);
  ASSERT_TRUE(notice) << notice.error();
  EXPECT_EQ(notice->runtime_id, 7u);
  EXPECT_EQ(notice->status, "exit code: 1");
  EXPECT_EQ(notices()[0], R"({"runtimeId":7,"status":"exit code: 1"})");
  EXPECT_FALSE(run.slot->child);
  EXPECT_TRUE(is_reaped(run.supervisor));
  EXPECT_TRUE(ends_within(run.grandchild, 30s));
}

TEST_F(ExitWatch, TheDetachedWatcherReportsASignalledRuntime) {
  WatchedRun run = start_run("wait");
  ASSERT_TRUE(spawn_exit_watcher(app_->handle(), 9, run.slot, run.stopped));
  // A few cycles of a running group go by without a notice.
  std::this_thread::sleep_for(3 * EXIT_WATCH_INTERVAL);
  EXPECT_TRUE(notices().empty());
  ASSERT_EQ(::kill(run.main, SIGTERM), 0);
  ASSERT_TRUE(wait_for_notice(30s));
  EXPECT_EQ(notices()[0], R"({"runtimeId":9,"status":"signal: 15"})");
  EXPECT_TRUE(ends_within(run.grandchild, 30s));
  std::this_thread::sleep_for(3 * EXIT_WATCH_INTERVAL);
  EXPECT_EQ(notices().size(), 1u);
}

TEST_F(ExitWatch, ARunStoppedByTheShellIsNotReported) {
  // The flag set and the group stopped, as the run protocol does.
  WatchedRun stopped = start_run("wait");
  stopped.stopped->store(true);
  stop_runtime_child(stopped.slot);
  watch_until_it_ends(stopped, 1);

  // The flag set while the group still runs: the watcher leaves it alone.
  WatchedRun flagged = start_run("wait");
  flagged.stopped->store(true);
  watch_until_it_ends(flagged, 2);
  EXPECT_TRUE(flagged.slot->child);
  EXPECT_TRUE(process_alive(flagged.grandchild));

  // The flag set after the runtime ended, before the watcher looked.
  WatchedRun ended = start_run("exit 1");
  ended.stopped->store(true);
  watch_until_it_ends(ended, 3);

  // Somebody else emptied the slot.
  WatchedRun emptied = start_run("wait");
  stop_runtime_child(emptied.slot);
  watch_until_it_ends(emptied, 4);

  EXPECT_TRUE(notices().empty());
  stop_runtime_child(flagged.slot);
  stop_runtime_child(ended.slot);
}

TEST_F(ExitWatch, AFailedPollCountsAsAnEnd) {
  WatchedRun run = start_run("wait");
  // The supervisor ended and reaped behind the watcher's back, so its poll
  // fails; the main process and the grandchild keep the group.
  ASSERT_EQ(::kill(run.supervisor, SIGKILL), 0);
  ASSERT_EQ(waitpid(run.supervisor, nullptr, 0), run.supervisor);
  watch_until_it_ends(run, 5);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0],
            "{\"runtimeId\":5,\"status\":\"failed to inspect daemon: No child "
            "processes (os error 10)\"}");
  EXPECT_FALSE(run.slot->child);
  EXPECT_TRUE(ends_within(run.main, 30s));
  EXPECT_TRUE(ends_within(run.grandchild, 30s));
}

TEST_F(ExitWatch, TheSubscribersOwnStopFindsTheSlotEmptyWithoutBlocking) {
  WatchedRun run = start_run("exit 1");
  bool slot_was_empty = false;
  on_notice = [&] {
    // Would deadlock if the watcher still held the slot's lock.
    run.stopped->store(true);
    slot_was_empty = !run.slot->child;
    stop_runtime_child(run.slot);
  };
  watch_until_it_ends(run, 6);
  EXPECT_TRUE(slot_was_empty);
  EXPECT_EQ(notices().size(), 1u);
}

}  // namespace
}  // namespace tolvo::runtime
