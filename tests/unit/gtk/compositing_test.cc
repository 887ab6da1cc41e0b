/*
 * Checks the choice between the engine's default and compositing switched off, and the probe for a
 * usable render node that feeds it. The choice is tested as a plain function of three inputs, so
 * no environment variable is touched; the probe runs on temporary folders laid out like a device
 * folder.
 */
#include "platform/gtk/compositing.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"

namespace tolvo::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Compositing, OffOnlyWithoutAUsableRenderNodeUnlessTheEnginesOwnSwitchesSayOtherwise) {
  struct Case {
    bool render_node;
    const char* disable;  // WEBKIT_DISABLE_COMPOSITING_MODE, nullptr: absent
    const char* force;    // WEBKIT_FORCE_COMPOSITING_MODE
    Compositing expected;
  };
  // Without switches the render node alone decides. A switch of "0" behaves like an absent one, so
  // {false, "0", nullptr} is still Off, while an empty string counts as set and leaves the
  // engine's default.
  const Case cases[] = {
      {true, nullptr, nullptr, Compositing::EngineDefault},
      {false, nullptr, nullptr, Compositing::Off},
      // WebKit switches compositing off itself for any value but "0".
      {false, "1", nullptr, Compositing::EngineDefault},
      {false, "", nullptr, Compositing::EngineDefault},
      {true, "1", nullptr, Compositing::EngineDefault},
      {false, "0", nullptr, Compositing::Off},
      // Forcing it on must keep the policy from being set to "never".
      {false, nullptr, "1", Compositing::EngineDefault},
      {false, nullptr, "", Compositing::EngineDefault},
      {false, nullptr, "0", Compositing::Off},
      {true, nullptr, "0", Compositing::EngineDefault},
      {false, "1", "1", Compositing::EngineDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_compositing(c.render_node, c.disable, c.force), c.expected)
        << "render node " << c.render_node << ", disable " << (c.disable ? c.disable : "absent")
        << ", force " << (c.force ? c.force : "absent");
  }
}

TEST(Compositing, ARenderNodeCountsOnlyWhenItCanBeOpened) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> lay_out;
    bool usable;
  };
  const Case cases[] = {
      {"an openable render node",
       [](const fs::path& dri) { testing::write_file(dri / "renderD128", ""); }, true},
      {"a display node only", [](const fs::path& dri) { testing::write_file(dri / "card0", ""); },
       false},
      {"a render node that cannot be opened",
       [](const fs::path& dri) {
         // The link's target is never created, so the name is listed but opening it fails.
         fs::create_symlink(dri / "gone", dri / "renderD128");
         // A directory cannot be opened for writing, not even by root, so this case does not
         // depend on who runs the test.
         fs::create_directory(dri / "renderD129");
       },
       false},
      {"one of two render nodes opens",
       [](const fs::path& dri) {
         // A node that fails to open must not end the search while another one works.
         fs::create_directory(dri / "renderD128");
         testing::write_file(dri / "renderD129", "");
       },
       true},
      {"an empty folder", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the files of one layout out of the next.
    TempDir dri;
    c.lay_out(dri.path());
    EXPECT_EQ(render_node_usable(dri.path()), c.usable) << c.name;
  }
  TempDir parent;
  EXPECT_FALSE(render_node_usable(parent / "no-dri")) << "no folder at all";
}

}  // namespace
}  // namespace tolvo::platform
