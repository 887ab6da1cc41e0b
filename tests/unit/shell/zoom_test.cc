/*
 * Checks how a zoom factor is parsed, stepped, saved and applied, first with change_zoom and
 * apply_zoom_on_page_load on a MainWindowApp, then through the page command and start-up of a
 * ShellHarness. Two values matter throughout: the saved factor, which may lie outside the range,
 * and the factor the window shows, which stays within 0.5 to 3.0. A change made by command updates
 * both, while a page load updates only the window.
 */
#include "main/zoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/main_window_app.h"
#include "support/shell_harness.h"
#include "support/temp_dir.h"

namespace tolvo::shell {
namespace {

using testing::MainWindowApp;
using testing::ShellHarness;

// Reads under the store's mutex and returns a copy, so the lock is gone before the caller compares
// the value.
std::optional<double> saved_zoom(MainWindowApp& app) {
  std::lock_guard lock(app.store().mutex);
  return app.store().settings.zoom;
}

// The command runs on the main thread, as the dispatcher calls it.
std::expected<void, std::string> zoom(MainWindowApp& app, ZoomAction action) {
  // The closure writes to this local by reference, so on_loop must have finished running it before
  // the return.
  std::expected<void, std::string> result;
  app.backend().on_loop([&] { result = change_zoom(app.window(), app.state(), action); });
  return result;
}

TEST(ZoomAction, ReadsTheThreeNamesOnly) {
  EXPECT_EQ(zoom_action_from_name("in"), ZoomAction::In);
  EXPECT_EQ(zoom_action_from_name("out"), ZoomAction::Out);
  EXPECT_EQ(zoom_action_from_name("reset"), ZoomAction::Reset);
  // Matching is exact: letter case and a trailing blank both count, and an empty name is an error
  // like the others.
  for (const char* name : {"In", "RESET", "", "in "}) {
    EXPECT_EQ(zoom_action_from_name(name).error(),
              "unknown variant `" + std::string(name) + "`, expected one of `in`, `out`, `reset`");
  }
  EXPECT_EQ(parse_zoom_action(platform::Json("out")), ZoomAction::Out);
  // A JSON value that is not a string is an error too, not a default action.
  EXPECT_FALSE(parse_zoom_action(platform::Json(1)));
  EXPECT_FALSE(parse_zoom_action(platform::Json(nullptr)));
}

TEST(ChangeZoom, StepsFromTheEffectiveZoom) {
  struct Case {
    // The saved factor is clamped before the step, not after: 7.0 counts as 3.0, so Out gives 2.9,
    // and 0.25 counts as 0.5, so In gives 0.6. With nothing saved the step starts from 1.0.
    std::optional<double> saved;
    ZoomAction action;
    double expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ZoomAction::In, 1.1},
      {std::nullopt, ZoomAction::Out, 0.9},
      {std::nullopt, ZoomAction::Reset, 1.0},
      {7.0, ZoomAction::In, 3.0},
      {7.0, ZoomAction::Out, 2.9},
      {0.25, ZoomAction::In, 0.6},
      {0.25, ZoomAction::Out, 0.5},
      {2.0, ZoomAction::Reset, 1.0},
      // Off-grid factors snap to tenths, halves away from zero.
      {1.25, ZoomAction::In, 1.4},
      {1.25, ZoomAction::Out, 1.2},
      {1.15, ZoomAction::In, 1.3},
      {1.15, ZoomAction::Out, 1.0},  // 1.15 - 0.1 lies just below 1.05
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + (c.saved ? std::to_string(*c.saved) : "none") + ", action " +
                 std::to_string(int(c.action)));
    MainWindowApp app({std::nullopt, std::nullopt, c.saved});
    ASSERT_TRUE(zoom(app, c.action));
    // Exact comparison holds only if the result is the double nearest to a tenth, as 14 / 10.0 is
    // for 1.4. Adding 0.1 without rounding to the grid would miss it.
    EXPECT_EQ(saved_zoom(app), c.expected);
    EXPECT_EQ(app.main().zoom, c.expected);
    EXPECT_TRUE(app.state().settings_dirty);
  }
}

TEST(ChangeZoom, StopsAtTheBounds) {
  MainWindowApp app;
  // Step 20 reaches (10 + 20) / 10 = 3.0, and the last two steps must stay there. On the way down
  // step 5 reaches 0.5 and the sixth stays.
  for (int step = 1; step <= 22; ++step) {
    ASSERT_TRUE(zoom(app, ZoomAction::In));
    EXPECT_EQ(saved_zoom(app), std::min(3.0, (10 + step) / 10.0)) << "after " << step;
  }
  // Back to 1.0, so that the second loop can count down from ten tenths.
  ASSERT_TRUE(zoom(app, ZoomAction::Reset));
  for (int step = 1; step <= 6; ++step) {
    ASSERT_TRUE(zoom(app, ZoomAction::Out));
    EXPECT_EQ(saved_zoom(app), std::max(0.5, (10 - step) / 10.0)) << "after " << step;
  }
  EXPECT_EQ(app.main().zoom, 0.5);
}

// The window is the part that can fail, so the saved factor and the dirty flag may change only
// after it has accepted the new zoom.
TEST(ChangeZoom, AFailedSetChangesNothing) {
  MainWindowApp app({std::nullopt, std::nullopt, 1.5});
  app.backend().fail_next(platform::HeadlessOp::SetZoom, "the web engine went away");
  auto result = zoom(app, ZoomAction::In);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to set zoom: the web engine went away");
  EXPECT_EQ(saved_zoom(app), 1.5);
  EXPECT_FALSE(app.state().settings_dirty);
  // Still the window's initial factor: the saved 1.5 is applied by a page load, and none has
  // happened here.
  EXPECT_EQ(app.main().zoom, 1.0);
}

TEST(ZoomOnPageLoad, AppliesTheClampedSavedFactorWhenAPageHasFinished) {
  MainWindowApp app({std::nullopt, std::nullopt, 7.0});
  auto load = [&](platform::PageLoadEvent event) {
    app.backend().on_loop([&] {
      auto window = app.window();
      apply_zoom_on_page_load(window, platform::PageLoad{event, window.url().value()});
    });
  };
  load(platform::PageLoadEvent::Started);
  EXPECT_EQ(app.main().zoom, 1.0);
  load(platform::PageLoadEvent::Finished);
  EXPECT_EQ(app.main().zoom, 3.0);
  // Applying clamps only what is shown. The stored 7.0 stays and nothing is marked for saving.
  EXPECT_EQ(saved_zoom(app), 7.0);
  EXPECT_FALSE(app.state().settings_dirty);

  // The failure has nowhere to be reported, so the window just keeps the factor it had.
  app.backend().fail_next(platform::HeadlessOp::SetZoom, "busy");
  load(platform::PageLoadEvent::Finished);  // silently
  EXPECT_EQ(app.main().zoom, 3.0);
}

TEST(ZoomInTheShell, ThePageCallsTheCommandAndEveryLoadShowsTheSavedFactor) {
  ShellHarness shell;
  ASSERT_TRUE(shell.start());
  auto& backend = shell.backend();
  auto outcome = backend.invoke("main", "change_zoom", {{"action", "in"}});
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  // Success carries no data: the page receives JSON null.
  EXPECT_EQ(outcome.value, nullptr);
  EXPECT_EQ(backend.window("main")->zoom, 1.1);

  outcome = backend.invoke("main", "change_zoom", {{"action", "bigger"}});
  ASSERT_FALSE(outcome.ok);
  EXPECT_NE(
      outcome.value.dump().find("unknown variant `bigger`, expected one of `in`, `out`, `reset`"),
      std::string::npos)
      << outcome.value.dump();

  {
    // Writing the setting directly bypasses change_zoom, so the window still shows 1.1 until the
    // load below applies 0.1 clamped to 0.5. The block releases the lock before that load, which
    // has to read the same settings.
    std::lock_guard lock(shell.state().settings_store.mutex);
    shell.state().settings_store.settings.zoom = 0.1;
  }
  auto page = backend.window("main")->url;
  ASSERT_TRUE(backend.load("main", page));
  EXPECT_EQ(backend.window("main")->zoom, 0.5);
}

// The stored factor is kept as JSON text, so that a row can also hold null, for which the window
// shows 1.0.
struct StartZoom {
  const char* stored;
  double applied;
};

TEST(ZoomAtStart, TheSavedFactorIsClampedWhenAppliedAndKeptInTheFile) {
  for (const auto& [stored, applied] : {StartZoom{"5", 3.0}, StartZoom{"0.1", 0.5},
                                        StartZoom{"1.3", 1.3}, StartZoom{"null", 1.0}}) {
    SCOPED_TRACE(stored);
    ShellHarness shell;
    testing::set_env("VIZO_DESKTOP_WORKSPACE", (shell.home() / "missing").c_str());
    std::string text = std::string("{\"zoom\": ") + stored + "}";
    testing::write_file(shell.settings_path(), text);
    ASSERT_TRUE(shell.start());
    EXPECT_EQ(shell.backend().window("main")->zoom, applied);
    EXPECT_FALSE(shell.state().settings_dirty);
    // Compared as text, so even a rewrite with equal values but other spacing would show up.
    EXPECT_EQ(testing::read_file(shell.settings_path()), text);

    // A later save writes the stored value back, not the applied one.
    EXPECT_EQ(shell.stop(), 0);
    auto saved = read_settings_file(shell.settings_path());
    ASSERT_TRUE(saved);
    // The null row is picked out first because std::stod would throw on that text.
    auto expected =
        std::string_view(stored) == "null" ? std::nullopt : std::optional(std::stod(stored));
    EXPECT_EQ(saved->zoom, expected);
  }
}

}  // namespace
}  // namespace tolvo::shell
