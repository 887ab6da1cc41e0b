/*
 * Follows a change from the running shell to the settings file. `save_workspace` and
 * `save_window_state` change the record in the store and then write all of it, so a failed write
 * leaves memory ahead of the disk. Most tests call them directly on a `MainWindowApp` with a
 * headless window backend and compare the store with the file. The last two start and stop a whole
 * shell to see what a damaged file or an unusable workspace does to a run and to the save at its
 * exit.
 */
#include "main/settings.h"

#include <gtest/gtest.h>

#include "main/app_state.h"
#include "support/main_window_app.h"
#include "support/shell_harness.h"
#include "support/temp_dir.h"

namespace tolvo::shell {
namespace {

namespace fs = std::filesystem;
using testing::MainWindowApp;
using testing::read_file;
using testing::set_env;
using namespace std::string_literals;

// Returns a copy made while the mutex is held, so the caller can compare it without keeping the
// lock.
DesktopSettings in_memory(SettingsStore& store) {
  std::lock_guard lock(store.mutex);
  return store.settings;
}

// The exact bytes a save must leave on disk, final newline included. The record has to be
// serializable, because the result is dereferenced unchecked.
std::string file_of(const DesktopSettings& settings) {
  return *serialize_settings(settings) + "\n";
}

// Only the workspace is passed in. The window and the zoom in the file come from the record in
// memory, so saving one field must not drop the others.
TEST(SaveWorkspace, WritesTheWholeRecord) {
  MainWindowApp app({std::nullopt, WindowState{1000, 700, 5, 6, false}, 1.3});
  ASSERT_TRUE(save_workspace(app.store(), "/home/ana/work"));
  DesktopSettings expected{"/home/ana/work", WindowState{1000, 700, 5, 6, false}, 1.3};
  EXPECT_EQ(in_memory(app.store()), expected);
  EXPECT_EQ(read_file(app.settings_path()), file_of(expected));
  EXPECT_EQ(saved_workspace(app.store()), fs::path("/home/ana/work"));
}

// The path enters the record before serialization is tried and stays there when that fails. Since
// each save writes the whole record, a later save of the window fails for the same reason,
// although its own data is fine.
TEST(SaveWorkspace, APathThatIsNotUtf8FailsEverySaveUntilReplaced) {
  MainWindowApp app;
  const std::string reason =
      "Failed to serialize desktop settings: path contains invalid UTF-8 characters";
  auto result = save_workspace(app.store(), fs::path("/home/\xFF"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), reason);
  EXPECT_EQ(saved_workspace(app.store()), fs::path("/home/\xFF"));
  EXPECT_FALSE(fs::exists(app.settings_path()));

  result = save_window_state(app.store(), app.window());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), reason);
  EXPECT_TRUE(in_memory(app.store()).window);  // the new geometry stays in memory

  // A valid path makes the record serializable again, and only now does the file appear.
  EXPECT_TRUE(save_workspace(app.store(), "/home/ok"));
  EXPECT_TRUE(fs::exists(app.settings_path()));
}

TEST(SaveWorkspace, AFailedWriteKeepsTheChangeInMemory) {
  MainWindowApp app;
  testing::write_file(app.dir() / "blocker", "");
  // Puts the target below a regular file, so its parent directory cannot be created and the save
  // fails before anything is written.
  app.store().path = app.dir() / "blocker/desktop-state.json";
  auto result = save_workspace(app.store(), "/w");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to create desktop settings directory: "));
  EXPECT_EQ(saved_workspace(app.store()), fs::path("/w"));
}

// With the switch on, both saves report success but change neither the disk nor the record in
// memory.
TEST(PersistenceSwitch, OnlyExactlyOneTurnsPersistenceOff) {
  {
    set_env("VIZO_DESKTOP_DISABLE_SETTINGS_PERSISTENCE", "1");
    EXPECT_TRUE(settings_persistence_disabled());
    MainWindowApp app({"/old", std::nullopt, std::nullopt});
    EXPECT_TRUE(save_workspace(app.store(), "/new"));
    EXPECT_TRUE(save_window_state(app.store(), app.window()));
    // Still "/old" and no window: the switch acts before the record is updated, unlike a failed
    // write, which keeps the change.
    EXPECT_EQ(in_memory(app.store()), (DesktopSettings{"/old", std::nullopt, std::nullopt}));
    EXPECT_TRUE(fs::is_empty(app.dir().path()));  // no file, no temporary file

    // The window is still read, so its failures still come back.
    app.backend().fail_next(platform::HeadlessOp::IsMaximized, "gone");
    EXPECT_EQ(save_window_state(app.store(), app.window()).error(),
              "Failed to read window maximized state: gone");
  }
  // "01" and "1 " would equal one if parsed as numbers, so these cases show that the text itself
  // is compared, without trimming.
  for (const char* value : {"true", "01", "1 ", "", "0"}) {
    SCOPED_TRACE(std::string("value \"") + value + "\"");
    set_env("VIZO_DESKTOP_DISABLE_SETTINGS_PERSISTENCE", value);
    EXPECT_FALSE(settings_persistence_disabled());
    MainWindowApp app;
    EXPECT_TRUE(save_workspace(app.store(), "/new"));
    EXPECT_EQ(saved_workspace(app.store()), fs::path("/new"));
    EXPECT_TRUE(fs::exists(app.settings_path()));
  }
  set_env("VIZO_DESKTOP_DISABLE_SETTINGS_PERSISTENCE", nullptr);
  EXPECT_FALSE(settings_persistence_disabled());
}

// The floor of 900 by 600 applies to each dimension separately: 800x500 becomes 900x600, while
// 1400x500 keeps its width and becomes 1400x600. The position is stored as it is, negative values
// included.
TEST(SaveWindowState, NormalWindowIsStoredWithItsSizeRaisedToTheFloor) {
  struct Case {
    platform::PhysicalSize size;
    WindowState stored;
  };
  for (const auto& [size, stored] : std::vector<Case>{
           {{800, 500}, {900, 600, -30, 40, false}},
           {{1400, 500}, {1400, 600, -30, 40, false}},
           {{1500, 1000}, {1500, 1000, -30, 40, false}},
       }) {
    // The record starts with a workspace and a zoom so that the test also notices if saving the
    // window loses them.
    MainWindowApp app({"/w", std::nullopt, 1.2});
    app.backend().resize("main", size);
    app.backend().move("main", {-30, 40});
    ASSERT_TRUE(save_window_state(app.store(), app.window()));
    DesktopSettings expected{"/w", stored, 1.2};
    EXPECT_EQ(in_memory(app.store()), expected);
    EXPECT_EQ(read_file(app.settings_path()), file_of(expected));
  }
}

// The size of a maximised window is not worth restoring, so 1900x1000 must never reach the record.
// What is kept is the geometry to return to once the window is no longer maximised.
TEST(SaveWindowState, MaximisedWindowKeepsTheNormalGeometry) {
  MainWindowApp app;
  auto& backend = app.backend();
  backend.resize("main", {1900, 1000});
  backend.move("main", {12, 34});
  backend.set_maximized("main", true);

  // No geometry stored yet: the default size at the current position.
  ASSERT_TRUE(save_window_state(app.store(), app.window()));
  EXPECT_EQ(in_memory(app.store()).window, (WindowState{1280, 820, 12, 34, true}));

  // A geometry is stored by now, so the new position is ignored and 12, 34 stays.
  backend.move("main", {0, 0});
  ASSERT_TRUE(save_window_state(app.store(), app.window()));
  EXPECT_EQ(in_memory(app.store()).window, (WindowState{1280, 820, 12, 34, true}));

  // Back to normal, the window's own size and position replace the stored ones and the flag is
  // cleared.
  backend.set_maximized("main", false);
  backend.resize("main", {1000, 700});
  backend.move("main", {50, 60});
  ASSERT_TRUE(save_window_state(app.store(), app.window()));
  EXPECT_EQ(in_memory(app.store()).window, (WindowState{1000, 700, 50, 60, false}));
  EXPECT_EQ(read_file(app.settings_path()), file_of(in_memory(app.store())));
}

// Here 500x400 is below the floor of 900x600 but comes from the record, not from the window. Only
// the `maximized` flag changes.
TEST(SaveWindowState, StoredGeometryOfAMaximisedWindowGetsNoFloor) {
  MainWindowApp app({std::nullopt, WindowState{500, 400, 7, 8, false}, std::nullopt});
  app.backend().set_maximized("main", true);
  ASSERT_TRUE(save_window_state(app.store(), app.window()));
  EXPECT_EQ(in_memory(app.store()).window, (WindowState{500, 400, 7, 8, true}));
}

// The position, size and maximised state are all read before the store is touched. A failure in
// any of them must therefore leave no half-updated record and no file.
TEST(SaveWindowState, AFailedReadChangesNothing) {
  using platform::HeadlessOp;
  const std::vector<std::pair<HeadlessOp, const char*>> cases = {
      {HeadlessOp::OuterPosition, "Failed to read window position: no display"},
      {HeadlessOp::InnerSize, "Failed to read window size: no display"},
      {HeadlessOp::IsMaximized, "Failed to read window maximized state: no display"},
  };
  for (const auto& [operation, message] : cases) {
    SCOPED_TRACE(platform::operation_name(operation));
    // A new app for each operation, so an earlier failure or save cannot influence the next case.
    MainWindowApp app;
    app.backend().fail_next(operation, "no display");
    auto result = save_window_state(app.store(), app.window());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
    EXPECT_EQ(in_memory(app.store()), DesktopSettings{});
    EXPECT_FALSE(fs::exists(app.settings_path()));
  }
}

TEST(SettingsAtStart, AFileThatIsNotJsonStartsWithTheDefaults) {
  testing::ShellHarness shell;
  testing::set_env("VIZO_DESKTOP_WORKSPACE", (shell.home() / "missing").c_str());
  // The text breaks off after a complete workspace and zoom. Neither may be used, which is why the
  // zoom below is 1.0 and not 2.
  const std::string broken = "{\"workspace\": \"/w\", \"zoom\": 2,";
  testing::write_file(shell.settings_path(), broken);
  ASSERT_TRUE(shell.start());
  EXPECT_EQ(in_memory(shell.state().settings_store), DesktopSettings{});
  auto main = *shell.backend().window("main");
  EXPECT_EQ(main.zoom, 1.0);
  EXPECT_NE(std::find(main.operations.begin(), main.operations.end(), "center"),
            main.operations.end());
  EXPECT_EQ(read_file(shell.settings_path()), broken);  // until the next save replaces it
  // Stopping saves the window geometry, which replaces the broken text with a valid record. The
  // workspace is still absent because none was ever stored.
  shell.stop();
  auto saved = read_settings_file(shell.settings_path());
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->workspace);
  EXPECT_TRUE(saved->window);
}

// A saved workspace that could not be saved again fails its run, which then
// stores nothing, and the geometry saved at the exit still reaches the file.
TEST(SettingsAtStart, ASavedWorkspaceThatCouldNotBeSavedAgainFailsItsRun) {
  struct Case {
    const char* name;
    // A `std::string` and not a C string, because the first case contains a NUL and would
    // otherwise end after "real".
    std::string workspace;  // as the file holds it, relative to the home
    std::string refusal;
  };
  const Case cases[] = {
      {"an escaped NUL", "real\0/elsewhere"s, "Desktop workspace path contains a NUL character: "},
      {"a link to a name that is not UTF-8", "cafe-link",
       "Desktop workspace path is not valid UTF-8: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ShellHarness shell;
    // Cut off at the NUL, the first path would name this existing directory. The refusal shows
    // that the path is not silently shortened.
    fs::create_directory(shell.home() / "real");
    // A lone 0xE9 is not valid UTF-8. The link to this directory has a plain ASCII name, so the
    // settings file can hold it and the problem shows only once the link is resolved.
    fs::create_directory(shell.home() / "caf\xE9");
    fs::create_directory_symlink(shell.home() / "caf\xE9", shell.home() / "cafe-link");
    // Joined as strings, which carry their length, so the NUL stays inside the path.
    const fs::path workspace = shell.home().path().string() + "/" + c.workspace;
    testing::write_file(shell.settings_path(),
                        platform::Json{{"workspace", workspace.string()}}.dump());
    ASSERT_TRUE(shell.start());
    auto& state = shell.state();
    // The failure may arrive after `start()` has returned, so it is polled for. The lock is taken
    // anew for each check, which leaves the mutex free for whoever stores the error.
    ASSERT_TRUE(testing::eventually([&] {
      std::lock_guard lock(state.last_error_mutex);
      return state.last_error.has_value();
    }));
    {
      // Held only for this block, so that the shell is not stopped while the test owns the mutex.
      std::lock_guard lock(state.last_error_mutex);
      EXPECT_TRUE(state.last_error->starts_with(c.refusal)) << *state.last_error;
    }
    // A failed run does not make the shell itself fail: it still exits with 0.
    EXPECT_EQ(shell.stop(), 0);
    auto saved = read_settings_file(shell.settings_path());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->workspace, workspace) << "the file keeps what it held";
    EXPECT_TRUE(saved->window) << "the geometry is saved at the exit";
  }
}

}  // namespace
}  // namespace tolvo::shell
