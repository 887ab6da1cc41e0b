/*
 * Runs the headless shell as a child process and checks its exit code, its standard error and,
 * after a signal, the settings it saved. Each run gets a temporary home, so settings from one
 * cannot affect another. A failed build is expected to exit with 0, while failed window creation
 * or unreadable settings give 101. The signal test uses a second thread, because run_process()
 * returns only once the shell has ended.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "main/settings.h"
#include "support/processes.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tolvo::testing {
namespace {

const std::string kShell = TOLVO_BINARY_DIR "/tests/tolvo-headless-shell";

TEST(ExitCodes, FailedBuildWritesOneLineAndExitsZero) {
  TempDir home;
  auto env = isolated_shell_environment(home.path());
  env["TOLVO_TEST_FAIL_BUILD"] = "1";
  auto result = run_process({kShell}, env);
  EXPECT_EQ(result.exit_code, 0);
  // The whole of standard error is compared, so one extra line fails the test.
  EXPECT_EQ(result.err,
            "Failed to initialize TOLVO Code desktop: the web engine could not be created\n");
}

TEST(ExitCodes, FailedSetupExitsWith101) {
  TempDir home;
  auto env = isolated_shell_environment(home.path());
  env["TOLVO_TEST_FAIL_WINDOW"] = "1";
  auto result = run_process({kShell}, env);
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_NE(result.err.find("the window could not be created"), std::string::npos) << result.err;
}

TEST(ExitCodes, SettingsFileThatIsNotUtf8ExitsWith101) {
  TempDir home;
  auto env = isolated_shell_environment(home.path());
  // The byte 0xFF never occurs in UTF-8, while the JSON around it is well formed, so the encoding
  // is what gets rejected.
  write_file(home / ".config/com.tolvo.code/desktop-state.json", "{\"workspace\": \"\xFF\"}");
  auto result = run_process({kShell}, env);
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_NE(result.err.find("Failed to read desktop settings: stream did not contain valid UTF-8"),
            std::string::npos)
      << result.err;
}

// From the shell's first moment, each of the three asks it to end: the exit
// handling runs (the geometry is saved) and the exit code is 0.
TEST(ExitCodes, ExitSignalsFromTheFirstMomentEndTheShellWithItsExitHandling) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir home;
    // The shell ignores its arguments; this one tells it from other tests' shells.
    const std::string mark = home.path().string();
    std::thread sender([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      pid_t shell = 0;
      // Sent as soon as the shell catches it, which is before its loop runs.
      while (std::chrono::steady_clock::now() < deadline) {
        auto found = processes_with_argument(mark);
        shell = found.empty() ? 0 : found.front();
        const std::string caught = shell ? status_field(shell, "SigCgt") : "";
        // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so a mask
        // of 4000 shifted right by 14 leaves 1. Before that bit is set, the signal could end the
        // shell by its default action.
        if (!caught.empty() && (std::stoull(caught, nullptr, 16) >> (signal - 1) & 1)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // A pid of 0 would signal the test's own process group.
      if (shell) kill(shell, signal);
    });
    auto result = run_process({kShell, mark}, isolated_shell_environment(home.path()),
                              std::chrono::seconds(20));
    // Joined before the assertions, because a failing ASSERT returns at once and destroying a
    // joinable thread terminates the program.
    sender.join();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto saved = shell::read_settings_file(home / ".config/com.tolvo.code/desktop-state.json");
    ASSERT_TRUE(saved) << saved.error();
    // The home started out fresh, so a saved window can only come from this run.
    EXPECT_TRUE(saved->window) << "the exit handling did not run";
  }
}

TEST(ExitCodes, SettingsPathThatIsANamedPipeExitsWith101) {
  TempDir home;
  auto env = isolated_shell_environment(home.path());
  const auto path = home / ".config/com.tolvo.code/desktop-state.json";
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening a pipe without a writer for reading can block forever; the limit turns such a hang
  // into a failed exit code check.
  auto result = run_process({kShell}, env, std::chrono::seconds(10));
  EXPECT_EQ(result.exit_code, 101) << "-1: the shell hung and was killed";
  EXPECT_NE(result.err.find("Failed to read desktop settings: not a regular file"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace tolvo::testing
