#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tolvo::testing {
namespace {

const std::string kShell = TOLVO_BINARY_DIR "/tests/tolvo-headless-shell";

std::map<std::string, std::optional<std::string>> isolated(const TempDir& home) {
  return {{"HOME", home.path().string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_STATE_HOME", (home / ".local/state").string()},
          {"XDG_RUNTIME_DIR", home.path().string()},
          {"VIZO_DESKTOP_DISABLE_UPDATES", "1"}};
}

TEST(ExitCodes, FailedBuildWritesOneLineAndExitsZero) {
  TempDir home;
  auto env = isolated(home);
  env["TOLVO_TEST_FAIL_BUILD"] = "1";
  auto result = run_process({kShell}, env);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err,
            "Failed to initialize TOLVO Code desktop: the web engine could not be created\n");
}

TEST(ExitCodes, FailedSetupExitsWith101) {
  TempDir home;
  auto env = isolated(home);
  env["TOLVO_TEST_FAIL_WINDOW"] = "1";
  auto result = run_process({kShell}, env);
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_NE(result.err.find("the window could not be created"), std::string::npos) << result.err;
}

TEST(ExitCodes, SettingsFileThatIsNotUtf8ExitsWith101) {
  TempDir home;
  auto env = isolated(home);
  write_file(home / ".config/com.tolvo.code/desktop-state.json", "{\"workspace\": \"\xFF\"}");
  auto result = run_process({kShell}, env);
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_NE(result.err.find("Failed to read desktop settings: stream did not contain valid UTF-8"),
            std::string::npos)
      << result.err;
}

TEST(ExitCodes, SettingsPathThatIsANamedPipeExitsWith101) {
  TempDir home;
  auto env = isolated(home);
  const auto path = home / ".config/com.tolvo.code/desktop-state.json";
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto result = run_process({kShell}, env, std::chrono::seconds(10));
  EXPECT_EQ(result.exit_code, 101) << "-1: the shell hung and was killed";
  EXPECT_NE(result.err.find("Failed to read desktop settings: not a regular file"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace tolvo::testing
