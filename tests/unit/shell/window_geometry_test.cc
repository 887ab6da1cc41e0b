/*
 * Follows the geometry of the main window from the settings file to the window and back: restoring
 * it, saving it on request, saving it from the background thread, and saving it at exit. The
 * restore tests compare the exact list of operations the window records, so order counts as much
 * as values. The thread tests change a window and poll the file, because a window event merely
 * sets settings_dirty and the write follows in a later cycle. The last tests run the whole shell
 * from start to end.
 */
#include "main/window_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/main_window_app.h"
#include "support/shell_harness.h"
#include "support/temp_dir.h"

namespace tolvo::shell {
namespace {

namespace fs = std::filesystem;
using Ops = std::vector<std::string>;
using testing::eventually;
using testing::MainWindowApp;
using testing::read_file;
using testing::ShellHarness;
using testing::write_file;

// Restores on the main thread, as setup does, and returns the window
// operations it made.
Ops restore(MainWindowApp& app, const std::optional<WindowState>& saved) {
  // The window may have recorded operations while it was built; the count marks where those of
  // this restore begin.
  std::size_t before = app.main().operations.size();
  app.backend().on_loop([&] { restore_window_state(app.window(), saved); });
  // One copy, so that both iterators below come from the same vector.
  Ops ops = app.main().operations;
  return Ops(ops.begin() + std::ptrdiff_t(before), ops.end());
}

TEST(RestoreWindowState, WithoutSavedGeometryCentresAtTheBuiltSize) {
  MainWindowApp app;
  auto size = app.main().inner_size;
  EXPECT_EQ(restore(app, std::nullopt), Ops{"center"});
  EXPECT_EQ(app.main().inner_size, size);
  EXPECT_FALSE(app.main().maximized);
}

TEST(RestoreWindowState, AppliesSizeAndPositionOnAMonitor) {
  MainWindowApp app;
  EXPECT_EQ(restore(app, WindowState{1000, 700, 100, 50, false}),
            (Ops{"set_inner_size 1000x700", "set_outer_position 100,50"}));
  EXPECT_EQ(app.main().inner_size, (platform::PhysicalSize{1000, 700}));
  EXPECT_EQ(app.main().position, (platform::PhysicalPosition{100, 50}));
  EXPECT_FALSE(app.main().maximized);
}

TEST(RestoreWindowState, RaisesASmallSizeToTheFloor) {
  MainWindowApp app;
  // Each side is raised on its own: 600x400 becomes 900x600, while 1400x400 keeps its width and
  // becomes 1400x600.
  EXPECT_EQ(restore(app, WindowState{600, 400, 0, 0, false}),
            (Ops{"set_inner_size 900x600", "set_outer_position 0,0"}));
  EXPECT_EQ(restore(app, WindowState{1400, 400, 0, 0, false}).front(), "set_inner_size 1400x600");
}

TEST(RestoreWindowState, CentresWhenNoMonitorHoldsThePoint) {
  MainWindowApp app;
  // The left monitor covers x from -1920 to -1, the right one from 0 to 1919. So -1900 is on the
  // left, 1920 is just past the right edge, and y = -5 lies above both. The saved size is applied
  // in each case; only the position gives way to centring.
  app.backend().set_monitors(
      {{"left", {-1920, 0}, {1920, 1080}, 1.0}, {"right", {0, 0}, {1920, 1080}, 1.0}});
  EXPECT_EQ(restore(app, WindowState{1000, 700, -1900, 10, false}),
            (Ops{"set_inner_size 1000x700", "set_outer_position -1900,10"}));
  // The monitor it was on is gone; the edge itself belongs to no monitor.
  EXPECT_EQ(restore(app, WindowState{1000, 700, 1920, 10, false}),
            (Ops{"set_inner_size 1000x700", "center"}));
  EXPECT_EQ(restore(app, WindowState{1000, 700, 100, -5, false}),
            (Ops{"set_inner_size 1000x700", "center"}));

  // A lookup that fails counts like a point on no monitor.
  app.backend().fail_next(platform::HeadlessOp::MonitorFromPoint, "no answer");
  EXPECT_EQ(restore(app, WindowState{1000, 700, 100, 50, false}),
            (Ops{"set_inner_size 1000x700", "center"}));
}

TEST(RestoreWindowState, MaximisesLast) {
  MainWindowApp app;
  EXPECT_EQ(restore(app, WindowState{1000, 700, 100, 50, true}),
            (Ops{"set_inner_size 1000x700", "set_outer_position 100,50", "maximize"}));
  EXPECT_TRUE(app.main().maximized);
  // Its normal geometry is the saved one.
  EXPECT_EQ(app.main().inner_size, (platform::PhysicalSize{1000, 700}));
  EXPECT_EQ(app.main().position, (platform::PhysicalPosition{100, 50}));
}

TEST(RestoreWindowState, FailuresAreIgnoredAndTheStepsGoOn) {
  MainWindowApp app;
  // Refused operations do not appear in the record, so "maximize" alone remains. A refused
  // position does not lead to centring either.
  app.backend().fail_next(platform::HeadlessOp::SetInnerSize, "refused");
  app.backend().fail_next(platform::HeadlessOp::SetOuterPosition, "refused");
  EXPECT_EQ(restore(app, WindowState{1000, 700, 100, 50, true}), Ops{"maximize"});
}

TEST(SaveMainWindowState, SavesTheGeometryOfMain) {
  MainWindowApp app;
  app.backend().resize("main", {1100, 800});
  app.backend().move("main", {20, 30});
  save_main_window_state(app.handle());
  std::lock_guard lock(app.store().mutex);
  EXPECT_EQ(app.store().settings.window, (WindowState{1100, 800, 20, 30, false}));
  EXPECT_TRUE(fs::exists(app.settings_path()));
}

// The window-state thread of the real shell.
class WindowStateThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // A workspace that fails validation, so no run stores one meanwhile.
    testing::set_env("VIZO_DESKTOP_WORKSPACE", (shell_.home() / "missing").c_str());
    ASSERT_TRUE(shell_.start());
  }

  // An absent file and an unreadable one both give nullopt, so a polling test simply tries again.
  std::optional<DesktopSettings> saved_file() {
    if (!fs::exists(shell_.settings_path())) return std::nullopt;
    auto read = read_settings_file(shell_.settings_path());
    return read ? std::optional(*read) : std::nullopt;
  }

  ShellHarness shell_;
};

TEST_F(WindowStateThread, SavesAMoveWithinACycle) {
  shell_.backend().resize("main", {1500, 950});
  shell_.backend().move("main", {70, 80});
  // The whole state is compared, so a write between the resize and the move, still with the old
  // position, does not end the wait.
  ASSERT_TRUE(eventually([&] {
    auto saved = saved_file();
    return saved && saved->window == WindowState{1500, 950, 70, 80, false};
  }));
  // Read without polling, so this relies on the thread clearing the flag before it writes the
  // file.
  EXPECT_FALSE(shell_.state().settings_dirty);
}

TEST_F(WindowStateThread, DraggingWritesAtMostOncePerCycle) {
  using namespace std::chrono;
  uint64_t first = SETTINGS_WRITE_COUNTER.load();
  auto start = steady_clock::now();
  int moves = 0;
  while (steady_clock::now() - start < seconds(2)) {
    // x runs from 0 to 199 and starts over, so successive moves differ.
    shell_.backend().move("main", {moves % 200, 100});
    ++moves;
    std::this_thread::sleep_for(milliseconds(5));
  }
  auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
  uint64_t writes = SETTINGS_WRITE_COUNTER.load() - first;

  // Each cycle sleeps a whole period before it may write.
  uint64_t cycles = uint64_t(elapsed / WINDOW_STATE_SAVE_INTERVAL) + 1;
  // The extra 1 covers a cycle already under way at the start: if the interval were 500 ms, 2000
  // ms would allow 2000 / 500 + 1 = 5 writes. With a move about every 5 ms, writing on each event
  // would go far past that.
  EXPECT_GE(writes, 1u);
  EXPECT_LE(writes, cycles) << moves << " moves in " << elapsed.count() << " ms";
  EXPECT_GT(moves, 20);
}

TEST_F(WindowStateThread, ZoomChangeAloneIsWrittenWithTheUnchangedGeometry) {
  auto window = *shell_.backend().window("main");
  auto outcome = shell_.backend().invoke("main", "change_zoom", {{"action", "in"}});
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  ASSERT_TRUE(eventually([&] {
    auto saved = saved_file();
    return saved && saved->zoom == 1.1;
  }));
  EXPECT_EQ(saved_file()->window, (WindowState{window.inner_size.width, window.inner_size.height,
                                               window.position.x, window.position.y, false}));
}

TEST_F(WindowStateThread, WithPersistenceOffTheFlagIsConsumedAndNothingWritten) {
  // Set after SetUp has started the shell, so the switch has to be read when a save is due and not
  // at start.
  testing::set_env("VIZO_DESKTOP_DISABLE_SETTINGS_PERSISTENCE", "1");
  shell_.backend().resize("main", {1500, 950});
  ASSERT_TRUE(eventually([&] { return !shell_.state().settings_dirty; }));
  // Stopping is a second chance to write, at exit; neither the file nor its directory may appear
  // from it.
  shell_.stop();
  EXPECT_FALSE(fs::exists(shell_.settings_path()));
  EXPECT_FALSE(fs::exists(shell_.config_dir()));
}

TEST(WindowGeometryAtStart, SavedGeometryIsRestored) {
  ShellHarness shell;
  write_file(shell.settings_path(),
             R"({"window": {"width": 1000, "height": 700, "x": 100, "y": 50, "maximized": true}})");
  ASSERT_TRUE(shell.start());
  auto main = *shell.backend().window("main");
  EXPECT_EQ(main.inner_size, (platform::PhysicalSize{1000, 700}));
  EXPECT_EQ(main.position, (platform::PhysicalPosition{100, 50}));
  EXPECT_TRUE(main.maximized);
}

TEST(WindowGeometryAtExit, CloseAndExitLeaveTheGeometryInTheFile) {
  {
    ShellHarness shell;
    ASSERT_TRUE(shell.start());
    shell.backend().resize("main", {1111, 777});
    shell.backend().move("main", {10, 20});
    // No wait for a cycle of the thread here or in the next block: the exit itself has to leave
    // the file current.
    shell.backend().close_window("main");  // the last window: the application ends
    EXPECT_EQ(shell.stop(), 0);
    auto saved = read_settings_file(shell.settings_path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->window, (WindowState{1111, 777, 10, 20, false}));
  }
  {
    ShellHarness shell;
    ASSERT_TRUE(shell.start());
    shell.backend().resize("main", {1222, 888});
    shell.backend().move("main", {-10, 5});
    EXPECT_EQ(shell.stop(), 0);  // exit requested and exit, with "main" still there
    auto saved = read_settings_file(shell.settings_path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->window, (WindowState{1222, 888, -10, 5, false}));
  }
}

}  // namespace
}  // namespace tolvo::shell
