// The shell ends while a launch has spawned its runtime but not yet finished
// setting it up: the runtime must end with the shell. The runtime log is a
// FIFO that nobody reads once setup has emptied it, so the launch blocks
// opening it for as long as the test likes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fixtures/runtime/runtime_root.h"
#include "support/processes.h"
#include "support/shell_harness.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tolvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(ExitInFlight, ALaunchThatHasNotRegisteredItsRuntimeStillEndsItAtExit) {
  TempDir home;
  fs::path root = home / "runtime";
  lay_out_runtime_root(root);
  fs::path logs = home / ".local/state/com.tolvo.code/logs";
  fs::create_directories(logs);
  fs::path log = logs / "desktop-runtime.log";
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);

  set_env("HOME", home.path().c_str());
  set_env("XDG_CONFIG_HOME", (home / ".config").c_str());
  set_env("XDG_STATE_HOME", (home / ".local/state").c_str());
  set_env("XDG_RUNTIME_DIR", home.path().c_str());
  set_env("VIZO_DESKTOP_DISABLE_UPDATES", "1");
  set_env("VIZO_DESKTOP_RUNTIME_DIR", root.c_str());
  set_env("VIZO_DESKTOP_WORKSPACE", home.path().c_str());

  // Setup empties the log: be its one reader, until it has written.
  std::thread reader([&] {
    int fd = open(log.c_str(), O_RDONLY);
    char buffer[64];
    while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
    }
    if (fd >= 0) close(fd);
  });

  std::string program = TOLVO_BINARY_DIR "/tests/tolvo-headless-shell";
  char* argv[] = {program.data(), nullptr};
  pid_t shell = 0;
  ASSERT_EQ(posix_spawn(&shell, program.c_str(), nullptr, nullptr, argv, environ), 0);
  reader.join();

  // The runtime starts; the launch is now stuck opening the log.
  ASSERT_TRUE(eventually([&] { return processes_with_argument(root.string()).size() == 1; },
                         std::chrono::seconds(20)));
  pid_t runtime = processes_with_argument(root.string())[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ASSERT_EQ(kill(shell, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  bool survived = process_alive(runtime);
  if (survived) kill(-runtime, SIGKILL);
  EXPECT_FALSE(survived) << "the runtime outlived the shell";
}

}  // namespace
}  // namespace tolvo::testing
