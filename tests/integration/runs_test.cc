// Runs of the real shell on the headless backend with the fixture runtime:
// starts, restarts, failures, exits of the runtime and of the shell.
#include "main/runs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "main/settings.h"
#include "runtime/exit_watch.h"
#include "runtime/launch.h"
#include "support/file_watch.h"
#include "support/processes.h"
#include "support/runtime_root.h"
#include "support/shell_harness.h"
#include "support/write_pause.h"

namespace tolvo::shell {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using testing::eventually;
using testing::set_env;

constexpr auto kReady = std::chrono::seconds(30);

// Every variable these tests set. Each test starts without them and gives
// them back in TearDown, which runs whatever assertion failed before.
constexpr const char* kVariables[] = {
    "TOLVO_FIXTURE_MODE",          "TOLVO_FIXTURE_LISTEN_DELAY_MS",
    "TOLVO_FIXTURE_GRANDCHILD",    "TOLVO_FIXTURE_EXIT_AFTER_HEALTH_MS",
    "TOLVO_FIXTURE_REPORT",        "TOLVO_FIXTURE_DESCENDANTS",
    "VIZO_DESKTOP_WORKSPACE",      "VIZO_DESKTOP_RUNTIME_DIR",
    "VIZO_DESKTOP_DISABLE_UPDATES"};

class Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) set_env(name, nullptr);
    root_ = shell_.home() / "runtime";
    testing::lay_out_runtime_root(root_);
    set_env("VIZO_DESKTOP_RUNTIME_DIR", root_.c_str());
    set_env("VIZO_DESKTOP_DISABLE_UPDATES", "1");
    shell_.before_run = [this](const platform::AppHandle& app) {
      for (auto name : {RUNTIME_STARTING_EVENT, RUNTIME_READY_EVENT, RUNTIME_FAILED_EVENT,
                        runtime::RUNTIME_PROCESS_STOPPED_EVENT}) {
        app.listen(std::string(name), [this, name](const platform::Event& event) {
          std::lock_guard lock(mutex_);
          events_.emplace_back(std::string(name), event.payload);
        });
      }
    };
  }

  void TearDown() override {
    shell_.stop();
    for (const char* name : kVariables) set_env(name, nullptr);
    EXPECT_TRUE(eventually([&] {
      return testing::processes_with_argument(root_.string()).empty();
    })) << "a runtime or its supervisor outlived the shell";
  }

  // Events seen so far, as "name payload"; the stop notices only when asked.
  std::vector<std::string> events(bool with_notices = false) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) {
      if (!with_notices && name == runtime::RUNTIME_PROCESS_STOPPED_EVENT) continue;
      out.push_back(name + " " + payload);
    }
    return out;
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex_);
    return std::count_if(events_.begin(), events_.end(),
                         [&](const auto& e) { return e.first == name; });
  }
  bool wait_for(std::string_view name, std::size_t n = 1,
                std::chrono::milliseconds timeout = kReady) {
    return eventually([&] { return count(name) >= n; }, timeout);
  }

  // The runtime main processes of this test (their command line names the root).
  std::vector<pid_t> runtimes() { return testing::runtime_processes(root_.string()); }

  platform::InvokeOutcome call(const std::string& command) {
    return shell_.backend().invoke("main", command);
  }

  std::string window_url() { return shell_.backend().window("main")->url.href(); }

  std::string quoted(const fs::path& path) { return Json(path.string()).dump(); }

  testing::ShellHarness shell_;
  fs::path root_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(Runs, StartsOnTheDefaultWorkspace) {
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(wait_for(RUNTIME_READY_EVENT)) << ::testing::PrintToString(events());
  fs::path folder = shell_.home() / "Documents" / "TOLVO";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(events(), (std::vector<std::string>{"runtime-starting " + quoted(folder),
                                                "runtime-ready " + quoted(fs::canonical(folder))}));
  // The navigation was posted to the main thread before the event; let it run.
  shell_.backend().sync();
  EXPECT_TRUE(
      std::regex_match(window_url(), std::regex(R"(http://127\.0\.0\.1:\d+/#token=[0-9a-f]{64})")))
      << window_url();
  auto& state = shell_.state();
  {
    std::lock_guard lock(state.ready_runtime_mutex);
    ASSERT_TRUE(state.ready_runtime);
    EXPECT_EQ(window_url(),
              state.ready_runtime->url.href() + "#token=" + state.ready_runtime->token);
  }
  EXPECT_EQ(state.starting_generation.load(), 0u);
  EXPECT_NE(testing::read_file(shell_.settings_path()).find(fs::canonical(folder).string()),
            std::string::npos);
  EXPECT_EQ(runtimes().size(), 1u);
}

TEST_F(Runs, TwoQuickRestartsLeaveOnlyTheLastRun) {
  set_env("TOLVO_FIXTURE_LISTEN_DELAY_MS", "1500");
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(call("restart_runtime").ok);
  ASSERT_TRUE(call("restart_runtime").ok);
  ASSERT_TRUE(wait_for(RUNTIME_READY_EVENT));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // anything late would show now
  EXPECT_EQ(count(RUNTIME_STARTING_EVENT), 3u);
  EXPECT_EQ(count(RUNTIME_READY_EVENT), 1u);
  EXPECT_EQ(count(RUNTIME_FAILED_EVENT), 0u);
  EXPECT_TRUE(eventually([&] { return runtimes().size() == 1; })) << runtimes().size();
}

TEST_F(Runs, RestartWhileWaitingEndsTheFirstRunAtOnce) {
  set_env("TOLVO_FIXTURE_LISTEN_DELAY_MS", "4000");
  ASSERT_TRUE(shell_.start());
  auto& state = shell_.state();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state.launching_runtime_mutex);
    return state.launching_runtime.has_value();
  }));
  auto first = runtimes();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(call("restart_runtime").ok);
  // The restart waited for the first group to end before it returned.
  EXPECT_FALSE(testing::process_alive(first[0]));
  ASSERT_TRUE(wait_for(RUNTIME_READY_EVENT));
  EXPECT_EQ(count(RUNTIME_FAILED_EVENT), 0u);
  EXPECT_EQ(count(RUNTIME_READY_EVENT), 1u);
}

TEST_F(Runs, MissingWorkspaceKeepsTheSavedOne) {
  fs::path saved = shell_.home() / "saved";
  fs::create_directories(saved);
  const std::string file =
      "{\n  \"workspace\": " + quoted(saved) + ",\n  \"window\": null,\n  \"zoom\": null\n}\n";
  testing::write_file(shell_.settings_path(), file);
  fs::path missing = shell_.home() / "missing";
  set_env("VIZO_DESKTOP_WORKSPACE", missing.c_str());
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(wait_for(RUNTIME_FAILED_EVENT));
  auto failed = events().back();
  EXPECT_TRUE(failed.starts_with("runtime-failed \"Failed to resolve desktop workspace " +
                                 missing.string() + ": "))
      << failed;
  EXPECT_EQ(testing::read_file(shell_.settings_path()), file);
  auto& state = shell_.state();
  std::lock_guard lock(state.current_workspace_mutex);
  EXPECT_EQ(state.current_workspace->path, missing);
  EXPECT_TRUE(runtimes().empty());
}

TEST_F(Runs, UnwritableSettingsFailTheRunBeforeAnythingIsSpawned) {
  // The temporary files of the next writes are folders: every write fails.
  // Their numbers go on from whatever earlier tests of this process used.
  const uint64_t next = SETTINGS_WRITE_COUNTER.load();
  for (uint64_t n = next; n < next + 4; ++n) {
    fs::create_directories(shell_.config_dir() /
                           ("desktop-state.json." + std::to_string(n) + ".tmp"));
  }
  set_env("TOLVO_FIXTURE_REPORT", (shell_.home() / "report.json").c_str());
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(wait_for(RUNTIME_FAILED_EVENT));
  EXPECT_TRUE(events().back().starts_with("runtime-failed \"Failed to write desktop settings: "))
      << events().back();
  EXPECT_FALSE(fs::exists(shell_.home() / "report.json"));  // the runtime never ran
}

TEST_F(Runs, AStartWithinTheStepsOfAnEarlierStartLeavesNoStuckStartingState) {
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(wait_for(RUNTIME_READY_EVENT));
  auto app = shell_.handle();
  auto& state = shell_.state();
  // The first start is paused right after it has moved the generation on for
  // its run (the second write there; the first is its own stop's), and a
  // start of a folder that fails validation runs meanwhile.
  testing::WritePause pause(&state.launch_generation, 2);
  if (pause.unavailable()) GTEST_SKIP() << *pause.unavailable();
  std::thread first([&] { start_runtime(app, shell_.home() / "Documents" / "TOLVO", true); });
  ASSERT_TRUE(pause.wait_until_paused(std::chrono::seconds(10)));
  std::atomic<bool> second_done = false;
  std::thread second([&] {
    start_runtime(app, shell_.home() / "missing", false);
    second_done = true;
  });
  // Until it has ended, or for 2 s at most: a second start that waits for
  // the first cannot end while the first is paused.
  (void)eventually([&] { return second_done.load(); }, std::chrono::seconds(2));
  pause.resume();
  first.join();
  second.join();

  ASSERT_TRUE(wait_for(RUNTIME_FAILED_EVENT));
  EXPECT_TRUE(eventually([&] { return call("bootstrap_state").value["status"] == "idle"; }))
      << call("bootstrap_state").value.dump();
  EXPECT_EQ(state.starting_generation.load(), 0u);
  EXPECT_EQ(count(RUNTIME_FAILED_EVENT), 1u) << ::testing::PrintToString(events());
}

TEST_F(Runs, NoLaunchStartsARuntimeOnceTheExitHasStoppedTheRuntime) {
  // The runtime program is a script of this test's own: whatever starts it
  // opens its file.
  const fs::path program = root_ / "node" / "node";
  fs::remove(program);
  testing::write_file(program,
                      "#!/bin/sh\nexec '" + testing::node_executable().string() + "' \"$@\"\n");
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  testing::FileWatch starts(program, IN_OPEN);
  ASSERT_TRUE(starts);
  // The first run's launch is paused right after it has taken its runtime
  // id, before it has started anything, while the shell exits.
  testing::WritePause pause(&runtime::NEXT_RUNTIME_ID, 1);
  if (pause.unavailable()) GTEST_SKIP() << *pause.unavailable();
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(pause.wait_until_paused(std::chrono::seconds(10)));
  EXPECT_EQ(shell_.stop(), 0);
  pause.resume();
  EXPECT_FALSE(starts.wait_for(1, std::chrono::seconds(2)))
      << "the launch started its runtime after the exit had stopped the runtime";
  // Nor does a run started once the exit is over, as a folder chosen just
  // when the shell ends would be.
  const int before = starts.seen();
  start_runtime(shell_.handle(), shell_.home() / "Documents" / "TOLVO", true);
  ASSERT_TRUE(wait_for(RUNTIME_FAILED_EVENT));
  EXPECT_EQ(events().back(),
            "runtime-failed \"Runtime startup was stopped before the daemon was ready.\"");
  EXPECT_FALSE(starts.wait_for(before + 1, std::chrono::milliseconds(0)))
      << "a start after the exit started a runtime";
}

TEST_F(Runs, RuntimeKilledFromOutsideIsReportedOnce) {
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(wait_for(RUNTIME_READY_EVENT));
  auto& state = shell_.state();
  uint64_t id;
  {
    std::lock_guard lock(state.ready_runtime_mutex);
    id = state.ready_runtime->runtime_id;
  }
  auto pids = runtimes();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(kill(pids[0], SIGKILL), 0);
  ASSERT_TRUE(wait_for(RUNTIME_FAILED_EVENT));
  EXPECT_EQ(events().back(), "runtime-failed \"TOLVO Code stopped: signal: 9\"");
  ASSERT_TRUE(eventually([&] { return window_url() == "tolvo://localhost/"; }));
  auto snapshot = call("bootstrap_state");
  ASSERT_TRUE(snapshot.ok) << snapshot.value;
  EXPECT_EQ(snapshot.value["status"], "idle");
  EXPECT_EQ(snapshot.value["error"], "TOLVO Code stopped: signal: 9");

  // A late duplicate and a payload that does not parse change nothing.
  auto app = shell_.handle();
  ASSERT_TRUE(app.emit(runtime::RUNTIME_PROCESS_STOPPED_EVENT,
                       Json{{"runtimeId", id}, {"status", "exit code: 0"}}));
  ASSERT_TRUE(app.emit(runtime::RUNTIME_PROCESS_STOPPED_EVENT, "not a notice"));
  EXPECT_EQ(count(RUNTIME_FAILED_EVENT), 1u);
  std::lock_guard lock(state.last_error_mutex);
  EXPECT_EQ(state.last_error, "TOLVO Code stopped: signal: 9");
}

TEST_F(Runs, RuntimeEndingBeforeItIsInstalledIsReported) {
  // The runtime exits right after its health check. The main thread is kept
  // busy until its exit notice has gone out, so the run is still on its way
  // to being installed when the notice finds no ready runtime.
  set_env("TOLVO_FIXTURE_EXIT_AFTER_HEALTH_MS", "0");
  ASSERT_TRUE(shell_.start());
  std::thread([this] {
    shell_.backend().on_loop(
        [this] { eventually([&] { return count(runtime::RUNTIME_PROCESS_STOPPED_EVENT) > 0; }); });
  }).detach();
  ASSERT_TRUE(wait_for(RUNTIME_FAILED_EVENT)) << ::testing::PrintToString(events(true));
  EXPECT_EQ(events().back(), "runtime-failed \"TOLVO Code stopped: exit code: 0\"");
  auto& state = shell_.state();
  {
    std::lock_guard lock(state.ready_runtime_mutex);
    EXPECT_FALSE(state.ready_runtime);
  }
  EXPECT_EQ(count(RUNTIME_FAILED_EVENT), 1u);
}

TEST_F(Runs, RestartRightAfterADeadRuntimeWasInstalledIsLeftAlone) {
  // As above, but a restart lands as soon as the dead runtime is installed
  // (its "runtime-ready" listener runs on the run's own thread): the restart
  // has taken the dead runtime out, so its stop is old news.
  set_env("TOLVO_FIXTURE_EXIT_AFTER_HEALTH_MS", "0");
  auto record = shell_.before_run;
  std::atomic<bool> restarted = false;
  shell_.before_run = [&, record](const platform::AppHandle& app) {
    record(app);
    app.listen(std::string(RUNTIME_READY_EVENT), [&, app](const platform::Event&) {
      if (restarted.exchange(true)) return;
      set_env("TOLVO_FIXTURE_EXIT_AFTER_HEALTH_MS", nullptr);
      start_runtime(app, shell_.home() / "Documents" / "TOLVO", true);
    });
  };
  ASSERT_TRUE(shell_.start());
  std::thread([this] {
    shell_.backend().on_loop(
        [this] { eventually([&] { return count(runtime::RUNTIME_PROCESS_STOPPED_EVENT) > 0; }); });
  }).detach();
  ASSERT_TRUE(wait_for(RUNTIME_READY_EVENT, 2)) << ::testing::PrintToString(events(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a late report would show now
  EXPECT_EQ(count(RUNTIME_FAILED_EVENT), 0u) << ::testing::PrintToString(events());
  auto& state = shell_.state();
  std::lock_guard lock(state.ready_runtime_mutex);
  EXPECT_TRUE(state.ready_runtime);
}

TEST_F(Runs, QuittingEndsTheReadyRuntimeWithItsChildren) {
  set_env("TOLVO_FIXTURE_GRANDCHILD", "1");
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(wait_for(RUNTIME_READY_EVENT));
  auto pids = runtimes();
  ASSERT_EQ(pids.size(), 1u);
  const pid_t group = testing::process_group_of(pids[0]);
  ASSERT_TRUE(eventually([&] { return testing::processes_in_group(group).size() >= 2; }));
  EXPECT_EQ(shell_.stop(), 0);
  EXPECT_TRUE(testing::processes_in_group(group).empty());
}

TEST_F(Runs, DescendantsOfARuntimeThatEndedByItselfEndWithIt) {
  // The runtime exits soon after it is ready, leaving descendants that left
  // its process group behind.
  set_env("TOLVO_FIXTURE_DESCENDANTS", "1");
  set_env("TOLVO_FIXTURE_EXIT_AFTER_HEALTH_MS", "500");
  const fs::path report = shell_.home() / "report.json";
  set_env("TOLVO_FIXTURE_REPORT", report.c_str());
  ASSERT_TRUE(shell_.start());
  ASSERT_TRUE(wait_for(RUNTIME_READY_EVENT)) << ::testing::PrintToString(events());
  const auto seen = Json::parse(testing::read_file(report));
  const std::vector<pid_t> descendants = seen["descendants"];
  ASSERT_EQ(descendants.size(), 3u) << seen.dump();
  ASSERT_TRUE(wait_for(RUNTIME_FAILED_EVENT));
  EXPECT_EQ(events().back(), "runtime-failed \"TOLVO Code stopped: exit code: 0\"");
  for (pid_t pid : descendants) {
    EXPECT_TRUE(eventually([&] { return !testing::process_alive(pid); })) << pid;
    kill(pid, SIGKILL);
  }
}

TEST_F(Runs, QuittingEndsALaunchingRuntimeWithItsChildren) {
  set_env("TOLVO_FIXTURE_GRANDCHILD", "1");
  set_env("TOLVO_FIXTURE_LISTEN_DELAY_MS", "10000");
  ASSERT_TRUE(shell_.start());
  auto& state = shell_.state();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state.launching_runtime_mutex);
    return state.launching_runtime.has_value();
  }));
  auto pids = runtimes();
  ASSERT_EQ(pids.size(), 1u);
  const pid_t group = testing::process_group_of(pids[0]);
  ASSERT_TRUE(eventually([&] { return testing::processes_in_group(group).size() >= 2; }));
  EXPECT_EQ(shell_.stop(), 0);
  EXPECT_TRUE(testing::processes_in_group(group).empty());
}

}  // namespace
}  // namespace tolvo::shell
