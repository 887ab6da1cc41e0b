// Many starts at once from several threads: restarts straight into the run
// protocol and workspace choices through the bootstrap page. Built and run
// under the tsan preset too (tools/run-tests.sh), where a data race fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "main/runs.h"
#include "support/processes.h"
#include "support/runtime_root.h"
#include "support/shell_harness.h"

namespace tolvo::shell {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::set_env;

// Gives back the environment the test sets, whatever assertion failed.
class RunsStress : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"VIZO_DESKTOP_RUNTIME_DIR", "VIZO_DESKTOP_WORKSPACE",
                             "VIZO_DESKTOP_DISABLE_UPDATES", "TOLVO_FIXTURE_LISTEN_DELAY_MS"}) {
      set_env(name, nullptr);
    }
  }
};

TEST_F(RunsStress, RapidRestartsAndChoicesEndWithExactlyOneReadyRun) {
  testing::ShellHarness shell;
  fs::path root = shell.home() / "runtime";
  testing::lay_out_runtime_root(root);
  std::vector<fs::path> folders;
  for (int i = 0; i < 4; ++i) {
    folders.push_back(shell.home() / ("workspace-" + std::to_string(i)));
    fs::create_directories(folders.back());
  }
  set_env("VIZO_DESKTOP_RUNTIME_DIR", root.c_str());
  set_env("VIZO_DESKTOP_WORKSPACE", folders[0].c_str());
  set_env("VIZO_DESKTOP_DISABLE_UPDATES", "1");
  // Slow enough to listen that the bootstrap page stays up during the burst.
  set_env("TOLVO_FIXTURE_LISTEN_DELAY_MS", "400");
  std::atomic<int> ready_events = 0;
  shell.before_run = [&](const platform::AppHandle& app) {
    app.listen(std::string(RUNTIME_READY_EVENT), [&](const platform::Event&) { ++ready_events; });
  };
  ASSERT_TRUE(shell.start());
  auto app = shell.handle();

  constexpr int kThreads = 4;
  constexpr int kStartsPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStartsPerThread; ++i) {
        const fs::path& folder = folders[(t + i) % folders.size()];
        if ((t + i) % 2 == 0) {
          start_runtime(app, folder, false);
        } else {
          shell.backend().push_folder_answer(platform::FilePath{folder});
          shell.backend().invoke("main", "choose_workspace");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  auto& state = shell.state();
  auto settled = [&] {
    std::lock_guard ready(state.ready_runtime_mutex);
    std::lock_guard launching(state.launching_runtime_mutex);
    return state.ready_runtime.has_value() && !state.launching_runtime.has_value() &&
           state.starting_generation.load() == 0;
  };
  ASSERT_TRUE(eventually(settled, std::chrono::seconds(120)));
  EXPECT_TRUE(
      eventually([&] { return testing::runtime_processes(root.string()).size() == 1; },
                 std::chrono::seconds(30)))
      << testing::runtime_processes(root.string()).size() << " runtimes alive";
  EXPECT_GE(ready_events.load(), 1);

  EXPECT_EQ(shell.stop(), 0);
  EXPECT_TRUE(testing::processes_with_argument(root.string()).empty());
}

}  // namespace
}  // namespace tolvo::shell
