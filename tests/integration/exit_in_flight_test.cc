// The shell ends while a launch has spawned its runtime but not yet finished
// setting it up: the runtime must end with the shell. The runtime log is made
// a FIFO that nobody reads, so the launch blocks opening it for as long as the
// test likes. To swap the log only after setup has emptied it, and before the
// launch opens it, the run's first settings write goes to a FIFO too: the
// test holds the run there while it swaps the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "fixtures/runtime/runtime_root.h"
#include "support/processes.h"
#include "support/run_process.h"
#include "support/shell_harness.h"
#include "support/temp_dir.h"

namespace tolvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(ExitInFlight, ALaunchThatHasNotRegisteredItsRuntimeStillEndsItAtExit) {
  TempDir home;
  fs::path root = home / "runtime";
  lay_out_runtime_root(root);
  fs::path log = home / ".local/state/com.tolvo.code/logs" / "desktop-runtime.log";
  fs::path config = home / ".config/com.tolvo.code";
  fs::create_directories(config);
  fs::path first_write = config / "desktop-state.json.1.tmp";
  ASSERT_EQ(mkfifo(first_write.c_str(), 0600), 0);

  const std::string program = TOLVO_BINARY_DIR "/tests/tolvo-headless-shell";
  // The shell's own environment; this process keeps its own.
  pid_t shell = start_process({program}, {{"HOME", home.path().string()},
                                          {"XDG_CONFIG_HOME", (home / ".config").string()},
                                          {"XDG_STATE_HOME", (home / ".local/state").string()},
                                          {"XDG_RUNTIME_DIR", home.path().string()},
                                          {"VIZO_DESKTOP_DISABLE_UPDATES", "1"},
                                          {"VIZO_DESKTOP_RUNTIME_DIR", root.string()},
                                          {"VIZO_DESKTOP_WORKSPACE", home.path().string()}});
  ASSERT_GT(shell, 0);
  auto end_shell = [&] {
    if (shell == 0) return;
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    shell = 0;
  };
  // Whatever fails below, no shell outlives the test (it holds the test's output).
  std::shared_ptr<void> guard(nullptr, [&](void*) {
    end_shell();
    for (pid_t runtime : processes_with_argument(root.string())) kill(-runtime, SIGKILL);
  });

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
  ASSERT_TRUE(eventually([&] { return processes_with_argument(root.string()).size() == 1; },
                         std::chrono::seconds(20)));
  pid_t runtime = processes_with_argument(root.string())[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ASSERT_EQ(kill(shell, SIGTERM), 0);
  int status = 0;
  bool ended = eventually([&] { return waitpid(shell, &status, WNOHANG) == shell; },
                          std::chrono::seconds(30));
  ASSERT_TRUE(ended) << "the shell did not end";
  shell = 0;
  EXPECT_TRUE(WIFEXITED(status)) << status;
  bool survived = process_alive(runtime);
  if (survived) kill(-runtime, SIGKILL);
  EXPECT_FALSE(survived) << "the runtime outlived the shell";
}

}  // namespace
}  // namespace tolvo::testing
