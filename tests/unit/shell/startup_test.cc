/*
 * Checks what the application looks like once it has started: its main window, plugin order,
 * emptied log, initial state, and its answer to a second launch. Tests of the whole start-up go
 * through ShellHarness, whose headless backend records window operations for comparison, so files
 * and environment variables have to be in place before start(). The run-event handler is tested on
 * a small application built by hand, where the flags it raises stay readable, and its effects show
 * in the shared ApplicationState.
 */
#include "main/startup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "main/app_state.h"
#include "main/zoom.h"
#include "support/headless_loop.h"
#include "support/shell_harness.h"

namespace tolvo::shell {
namespace {

using testing::read_file;
using testing::ShellHarness;
using testing::write_file;

TEST(Startup, BuildsTheMainWindowOnTheBootstrapPage) {
  ShellHarness shell;
  ASSERT_TRUE(shell.start());

  auto labels = shell.backend().window_labels();
  ASSERT_EQ(labels, std::vector<std::string>{"main"});
  auto window = shell.backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "TOLVO Code");
  // Its first page is the bootstrap page (a failed first run may since have
  // navigated back to the same page at the root).
  ASSERT_FALSE(window->operations.empty());
  EXPECT_EQ(window->operations.front(), "load tolvo://localhost/index.html");
  EXPECT_EQ(window->logical_size, (platform::LogicalSize{1280, 820}));
  ASSERT_TRUE(window->min_inner_size);
  EXPECT_EQ(*window->min_inner_size, (platform::LogicalSize{900, 600}));
  // The zoom script comes last, after the framework's and plugins' page scripts.
  ASSERT_FALSE(window->scripts.empty());
  EXPECT_EQ(window->scripts.back(), ZOOM_SCRIPT);
  EXPECT_EQ(window->zoom, 1.0);
}

TEST(Startup, RegistersPluginsInOrder) {
  // The builder is only inspected, not run. The comparison covers the whole list, so adding,
  // dropping or swapping a plugin fails here.
  auto builder = make_app_builder();
  EXPECT_EQ(builder.plugins(),
            (std::vector<std::string>{"single-instance", "dialog", "opener", "updater"}));
}

TEST(Startup, EmptiesTheRuntimeLog) {
  ShellHarness shell;
  write_file(shell.log_path(), "[stdout] from the last run\n");
  ASSERT_TRUE(shell.start());
  // Existence is checked apart from the content, so a log that was deleted instead of emptied does
  // not pass.
  EXPECT_TRUE(std::filesystem::exists(shell.log_path()));
  EXPECT_EQ(read_file(shell.log_path()), "");
}

TEST(Startup, CreatesTheLogDirectoryWhenMissing) {
  ShellHarness shell;
  // Without this the test would prove nothing: the harness must not have made the directory
  // itself.
  ASSERT_FALSE(std::filesystem::exists(shell.log_path().parent_path()));
  ASSERT_TRUE(shell.start());
  EXPECT_TRUE(std::filesystem::is_regular_file(shell.log_path()));
}

TEST(Startup, RegistersApplicationStateWithItsInitialValues) {
  ShellHarness shell;
  testing::set_env("VIZO_DESKTOP_WORKSPACE", nullptr);
  ASSERT_TRUE(shell.start());
  auto& state = shell.state();
  EXPECT_EQ(state.log_path, shell.log_path());
  EXPECT_EQ(state.settings_store.path, shell.settings_path());
  EXPECT_FALSE(state.settings_dirty);
  // The holder has a mutex of its own, taken here for the read of origin.
  std::lock_guard lock(state.runtime_origin->mutex);
  EXPECT_FALSE(state.runtime_origin->origin);
}

// The run-event handler on its own: an application whose setup only registers
// the state and builds "main", so no window-state thread consumes the flag.
class RunEventTable : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ApplicationContext context;
    context.config.identifier = "com.tolvo.code.test";
    auto builder = platform::AppBuilder().setup(
        [](const platform::AppHandle& app) -> std::expected<void, std::string> {
          auto state = std::make_shared<ApplicationState>(SettingsStore{}, "",
                                                          std::make_shared<RuntimeOriginHolder>());
          // The state is registered before the windows are built, so the handler can find it
          // whatever event a window raises first.
          app.manage(state);
          for (const char* label : {"main", "other"}) {
            auto built = platform::WebviewWindowBuilder(app, label, "index.html").build();
            if (!built) return std::unexpected(built.error());
          }
          return {};
        });
    ASSERT_TRUE(loop_.build(std::move(builder), std::move(context)));
    ASSERT_TRUE(loop_.run(handle_run_event));
    backend_ = &loop_.backend();
  }
  ApplicationState& state() { return loop_.handle().state<ApplicationState>(); }

  testing::HeadlessLoop loop_;
  platform::HeadlessBackend* backend_ = nullptr;
};

TEST_F(RunEventTable, ResizeAndMoveOfMainMarkTheSettingsDirty) {
  backend_->resize("main", {1500, 900});
  // exchange(false) reads the flag and clears it, so the move below has to set it anew to pass.
  EXPECT_TRUE(state().settings_dirty.exchange(false));
  backend_->move("main", {40, 50});
  EXPECT_TRUE(state().settings_dirty.exchange(false));
}

TEST_F(RunEventTable, EventsOfOtherWindowsChangeNothing) {
  backend_->resize("other", {1500, 900});
  backend_->move("other", {40, 50});
  backend_->close_window("other");
  EXPECT_FALSE(state().settings_dirty);
  EXPECT_EQ(state().launch_generation.load(), 0u);
}

TEST_F(RunEventTable, CloseOfMainDoesNotStopTheRuntimeUntilTheApplicationExits) {
  backend_->close_window("other");
  backend_->close_window("main");  // the last window: the application exits
  // Both exit events have to be handled before the count is read. A stop at the close of "main" as
  // well would give 3 instead of 2.
  loop_.wait();
  // Exit requested and exit each stop the runtime, which moves the generation on.
  EXPECT_EQ(state().launch_generation.load(), 2u);
  EXPECT_FALSE(state().settings_dirty);
}

TEST(Startup, SecondInstanceBringsMainToTheFront) {
  ShellHarness shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.backend().single_instance_acquired());
  shell.backend().second_instance({"tolvo-code-desktop", "--ignored"}, "/elsewhere");
  auto window = shell.backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  auto& ops = window->operations;
  // Gives the index of an operation, or ops.size() when it is absent. The three comparisons form a
  // chain, unminimize < show < set_focus < size, so they prove the order and also that none is
  // missing.
  auto at = [&](const std::string& op) {
    return std::find(ops.begin(), ops.end(), op) - ops.begin();
  };
  EXPECT_LT(at("unminimize"), at("show"));
  EXPECT_LT(at("show"), at("set_focus"));
  EXPECT_LT(at("set_focus"), std::ptrdiff_t(ops.size()));
}

TEST(Startup, SecondInstanceWithoutMainDoesNothing) {
  ShellHarness shell;
  ASSERT_TRUE(shell.start());
  shell.backend().close_window("main");  // the application ends with its last window
  // By now no window is left to bring forward; the exit code 0 shows that the late launch did not
  // disturb the ending.
  shell.backend().second_instance({}, "/");
  EXPECT_EQ(shell.stop(), 0);
}

}  // namespace
}  // namespace tolvo::shell
