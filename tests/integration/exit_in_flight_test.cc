// The real shell (on the headless backend) ends by SIGTERM, as a desktop
// session ends it, while its runtime is in flight or has left descendants:
// nothing of the runtime may outlive the shell's process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "support/processes.h"
#include "support/run_process.h"
#include "support/runtime_root.h"
#include "support/shell_harness.h"
#include "support/temp_dir.h"

namespace tolvo::testing {
namespace {

namespace fs = std::filesystem;

class ExitInFlight : public ::testing::Test {
 protected:
  void SetUp() override {
    lay_out_runtime_root(root);
    fs::create_directories(config);
  }

  // Whatever failed, no shell outlives the test (it holds the test's output)
  // and nothing of its runtime either.
  void TearDown() override {
    end_shell();
    for (pid_t left : processes_with_argument(root.string())) kill(left, SIGKILL);
  }

  // Starts the shell with its folders in the temporary home, and `extra` in
  // its environment; this process keeps its own.
  void start_shell(std::map<std::string, std::optional<std::string>> extra = {}) {
    Environment environment = isolated_shell_environment(home.path());
    environment["VIZO_DESKTOP_RUNTIME_DIR"] = root.string();
    environment["VIZO_DESKTOP_WORKSPACE"] = home.path().string();
    for (auto& [name, value] : extra) environment.insert_or_assign(name, value);
    shell = start_process({TOLVO_BINARY_DIR "/tests/tolvo-headless-shell"}, environment);
    ASSERT_GT(shell, 0);
  }

  // Ends the shell with SIGTERM; its wait status, or nothing when it did not end.
  std::optional<int> terminate_shell() {
    if (kill(shell, SIGTERM) != 0) return std::nullopt;
    int status = 0;
    if (!eventually([&] { return waitpid(shell, &status, WNOHANG) == shell; },
                    std::chrono::seconds(30))) {
      return std::nullopt;
    }
    shell = 0;
    return status;
  }

  void end_shell() {
    if (shell == 0) return;
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    shell = 0;
  }

  TempDir home;
  fs::path root = home / "runtime";
  fs::path log = home / ".local/state/com.tolvo.code/logs" / "desktop-runtime.log";
  fs::path config = home / ".config/com.tolvo.code";
  pid_t shell = 0;
};

// The shell ends while a launch has started its runtime but not yet finished
// setting it up. The runtime log is made a FIFO that nobody reads, so the
// launch blocks opening it for as long as the test likes. To swap the log
// only after setup has emptied it, and before the launch opens it, the run's
// first settings write goes to a FIFO too: the test holds the run there
// while it swaps the log.
TEST_F(ExitInFlight, ALaunchStillSettingUpItsRuntimeEndsItAtExit) {
  fs::path first_write = config / "desktop-state.json.1.tmp";
  ASSERT_EQ(mkfifo(first_write.c_str(), 0600), 0);
  start_shell();

  // Opening the FIFO returns once the run writes its settings: setup (which
  // empties the log) is over, and the launch has not begun.
  auto opened = std::async(std::launch::async, [&] { return open(first_write.c_str(), O_RDONLY); });
  if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    end_shell();
    int unblock = open(first_write.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    FAIL() << "the run never wrote its settings";
  }
  int settings = opened.get();
  ASSERT_GE(settings, 0);
  ASSERT_TRUE(fs::is_regular_file(log));
  fs::remove(log);
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  char buffer[256];
  while (read(settings, buffer, sizeof buffer) > 0) {
  }
  close(settings);

  // The runtime starts; the launch is now stuck opening the log.
  ASSERT_TRUE(eventually([&] { return runtime_processes(root.string()).size() == 1; },
                         std::chrono::seconds(20)));
  pid_t runtime = runtime_processes(root.string())[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto status = terminate_shell();
  ASSERT_TRUE(status) << "the shell did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_FALSE(process_alive(runtime)) << "the runtime outlived the shell";
}

TEST_F(ExitInFlight, TheShellsExitEndsTheDescendantsThatLeftTheRuntimesGroup) {
  const fs::path report = home / "report.json";
  start_shell({{"TOLVO_FIXTURE_DESCENDANTS", "1"}, {"TOLVO_FIXTURE_REPORT", report.string()}});
  // Ready once the runtime has said where it listens; its report then lists
  // its descendants.
  ASSERT_TRUE(eventually(
      [&] { return read_file(log).find("listening on http://127.0.0.1:") != std::string::npos; },
      std::chrono::seconds(30)));
  const auto seen = nlohmann::json::parse(read_file(report));
  const std::vector<pid_t> descendants = seen["descendants"];
  ASSERT_EQ(descendants.size(), 3u) << seen.dump();
  for (pid_t pid : descendants) ASSERT_TRUE(process_alive(pid)) << pid;

  auto status = terminate_shell();
  ASSERT_TRUE(status) << "the shell did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  for (pid_t pid : descendants) {
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << pid << " outlived the shell";
    kill(pid, SIGKILL);
  }
  EXPECT_TRUE(eventually([&] { return processes_with_argument(root.string()).empty(); }));
}

}  // namespace
}  // namespace tolvo::testing
