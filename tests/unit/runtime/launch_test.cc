/*
 * Follows a launch from finding the runtime folder to starting the program, first through the
 * separate steps and then through `launch_runtime` itself. The root comes from the environment
 * variable or the resource directory, `runtime_paths` derives the two files from it,
 * `check_runtime_files` tests them, and `runtime_command` turns them into a child command. The
 * `EarlyLaunchFailure` tests run the whole chain up to an error. Environment, working folder and
 * `NEXT_RUNTIME_ID` belong to the whole process, so the tests put the first two back and compare
 * the counter with its earlier value.
 */
#include "runtime/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "support/launch_double.h"
#include "support/temp_dir.h"

namespace tolvo::runtime {
namespace {

namespace fs = std::filesystem;
namespace support = tolvo::testing;

// Sets or clears VIZO_DESKTOP_RUNTIME_DIR for one test.
class RuntimeDirVariable {
 public:
  explicit RuntimeDirVariable(const char* value) { support::set_env(RUNTIME_DIR_VARIABLE, value); }
  // Clears the variable instead of restoring an earlier value, so a value set outside the test
  // program is gone after the first use.
  ~RuntimeDirVariable() { support::set_env(RUNTIME_DIR_VARIABLE, nullptr); }
};

TEST(RuntimeRoot, VariableWinsWheneverSetEvenEmpty) {
  const platform::PathResolver resolver{"com.tolvo.code.test"};
  {
    RuntimeDirVariable variable("/opt/tolvo runtime");
    EXPECT_EQ(runtime_root(resolver), fs::path("/opt/tolvo runtime"));
  }
  {
    // An empty value still counts as set: the root is an empty path, and the files derived from it
    // are relative to the working folder. The resource directory is not consulted.
    RuntimeDirVariable variable("");
    EXPECT_EQ(runtime_root(resolver), fs::path());
    const RuntimePaths paths = runtime_paths(*runtime_root(resolver));
    EXPECT_EQ(paths.node, fs::path("node/node"));
    EXPECT_EQ(paths.entry, fs::path("lib/cli-entry.js"));
  }
  // Both scoped variables above are gone by now; this one makes the unset state explicit until the
  // test ends.
  RuntimeDirVariable unset(nullptr);
  EXPECT_EQ(runtime_root(resolver), *resolver.resource_dir() / "runtime" / "vizo-code");
}

TEST(RuntimePaths, NodeAndEntryUnderTheRoot) {
  const RuntimePaths paths = runtime_paths("/opt/tolvo");
  EXPECT_EQ(paths.node, fs::path("/opt/tolvo/node/node"));
  EXPECT_EQ(paths.entry, fs::path("/opt/tolvo/lib/cli-entry.js"));
}

// One path is taken through its states in turn. Each state has to be removed before the next is
// created, because `create_symlink` fails on an existing name.
TEST(RuntimeFiles, EachMustBeARegularFileAndNodeIsTestedFirst) {
  support::TempDir dir;
  const RuntimePaths paths = runtime_paths(dir.path());
  const std::string node_missing = "Node.js runtime is missing at " + paths.node.string();
  const std::string entry_missing =
      "TOLVO Code runtime entry is missing at " + paths.entry.string();
  fs::create_directories(dir / "node");
  fs::create_directories(dir / "lib");

  // Both files are absent here, and the message names node, which shows the order of the two
  // tests.
  EXPECT_EQ(check_runtime_files(paths).error(), node_missing);
  fs::create_directory(paths.node);
  EXPECT_EQ(check_runtime_files(paths).error(), node_missing) << "a folder is no program";
  fs::remove(paths.node);
  fs::create_symlink(dir / "nowhere", paths.node);
  EXPECT_EQ(check_runtime_files(paths).error(), node_missing) << "a dangling link";
  fs::remove(paths.node);

  support::write_file(dir / "real-node", "");
  // A link to a regular file is accepted, so the check follows links; the error moves on to the
  // entry. Empty files are enough, as the contents are not looked at.
  fs::create_symlink(dir / "real-node", paths.node);
  EXPECT_EQ(check_runtime_files(paths).error(), entry_missing);
  support::write_file(paths.entry, "");
  EXPECT_TRUE(check_runtime_files(paths));
}

// Two tokens are drawn so that a constant result would fail; 64 hex digits stand for 32 bytes.
TEST(ServerToken, SixtyFourLowercaseHexDigitsFreshEachTime) {
  const std::string first = generate_server_token();
  const std::string second = generate_server_token();
  for (const std::string& token : {first, second}) {
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << token;
  }
  EXPECT_NE(first, second);
}

TEST(RuntimeCommand, TenArgumentsTheWorkspaceAsFolderAndTheTokenOnlyInTheEnvironment) {
  const RuntimePaths paths = runtime_paths("/opt/tolvo");
  const std::string token(64, 'f');
  const ProcessGroupCommand group = runtime_command(paths, "/home/a/my work", token);
  const ChildCommand& command = group.command;
  EXPECT_EQ(command.program, fs::path("/opt/tolvo/node/node"));
  // The list is compared as a whole, so a token among the arguments would fail here. The folder
  // with a space stays one argument without quotes. Port 0 asks the system for a free port, which
  // is why the real one has to be read from the runtime's output.
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"/opt/tolvo/lib/cli-entry.js", "serve", "--port", "0",
                                      "--hostname", "127.0.0.1", "--require-auth", "--workspace",
                                      "/home/a/my work", "--no-open"}));
  EXPECT_EQ(command.working_directory, fs::path("/home/a/my work"));
  EXPECT_TRUE(command.inherit_environment);
  // Stops the test on a wrong size, since the lines below index both elements.
  ASSERT_EQ(command.environment.size(), 2u);
  EXPECT_EQ(command.environment[0].name, "VIZO_CODE_DESKTOP");
  EXPECT_EQ(command.environment[0].value, "1");
  EXPECT_EQ(command.environment[1].name, "VIZO_SERVER_TOKEN");
  EXPECT_EQ(command.environment[1].value, token);
  EXPECT_EQ(command.stdin_mode, Stdio::null);
  EXPECT_EQ(command.stdout_mode, Stdio::piped);
  EXPECT_EQ(command.stderr_mode, Stdio::piped);
  EXPECT_EQ(group.creation_flags, 0x08000000u);
  EXPECT_FALSE(group.kill_on_drop);
}

// The child runs in the workspace, so a relative `lib/cli-entry.js` would be looked up under
// `/home/a/work`. The entry is therefore made absolute against the current folder, while the
// program path stays relative.
TEST(RuntimeCommand, RelativeEntryIsTakenFromTheShellsWorkingFolder) {
  const ProcessGroupCommand group = runtime_command(runtime_paths(""), "/home/a/work", "t");
  EXPECT_EQ(group.command.program, fs::path("node/node"));
  EXPECT_EQ(group.command.arguments.front(), (fs::current_path() / "lib/cli-entry.js").string());
}

// Launches that fail before anything runs: each takes an id, registers
// nothing and names what is missing.
class EarlyLaunchFailure : public ::testing::Test {
 protected:
  std::expected<RuntimeHandle, std::string> launch() {
    // The log's folder does not exist yet, so its presence afterwards tells whether the launch got
    // as far as opening the log.
    return launch_runtime(dir.path(), dir / "logs" / "desktop-runtime.log",
                          support::launch_context(app, registration));
  }

  // Declared first and so destroyed last, after the app and the registration.
  support::TempDir dir;
  platform::App app = support::make_headless_app();
  support::RegistrationDouble registration;
};

TEST_F(EarlyLaunchFailure, EmptyRootIsTheShellsWorkingFolder) {
  RuntimeDirVariable variable("");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const uint64_t id = NEXT_RUNTIME_ID.load();
  auto result = launch();
  // Restored before the assertions, because a failing `ASSERT` returns at once and would leave
  // later tests in a folder that is about to be deleted.
  fs::current_path(before);
  ASSERT_FALSE(result);
  // The path appears as it was derived, relative, and not resolved against the temporary folder.
  EXPECT_EQ(result.error(), "Node.js runtime is missing at node/node");
  // The id is used up even though the launch failed, so ids may have gaps.
  EXPECT_EQ(NEXT_RUNTIME_ID.load(), id + 1);
  EXPECT_EQ(registration.count(), 0u);
  // The runtime files are tested before the log is opened.
  EXPECT_FALSE(fs::exists(dir / "logs"));
}

TEST_F(EarlyLaunchFailure, WithoutTheVariableTheRootIsInTheResourceDirectory) {
  RuntimeDirVariable unset(nullptr);
  auto result = launch();
  ASSERT_FALSE(result);
  const fs::path root = *app.handle().path().resource_dir() / "runtime" / "vizo-code";
  EXPECT_EQ(result.error(), "Node.js runtime is missing at " + (root / "node" / "node").string());
}

TEST_F(EarlyLaunchFailure, ProgramThatCannotBeStarted) {
  const fs::path root = dir / "runtime";
  fs::create_directories(root / "node");
  fs::create_directories(root / "lib");
  support::write_file(root / "node" / "node", "not a program");
  // Both files pass the check, which asks for regular files and not for permission to run. Without
  // an execute bit for anyone, the system refuses the start with error 13, even for root.
  chmod((root / "node" / "node").c_str(), 0644);
  support::write_file(root / "lib" / "cli-entry.js", "");
  RuntimeDirVariable variable(root.c_str());
  const uint64_t id = NEXT_RUNTIME_ID.load();
  auto result = launch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to start bundled TOLVO Code runtime: Permission denied (os error 13)");
  EXPECT_EQ(NEXT_RUNTIME_ID.load(), id + 1);
  EXPECT_EQ(registration.count(), 0u);
}

}  // namespace
}  // namespace tolvo::runtime
