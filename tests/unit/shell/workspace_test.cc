/*
 * Checks which workspace folder is chosen and how the default one is created. The first test runs
 * a table of environment and settings combinations through resolve_workspace, building a new
 * MainWindowApp for each row. The second calls create_default_workspace on a scratch folder. The
 * environment belongs to the whole process, so the first test puts HOME back and clears its two
 * variables at the end.
 */
#include "main/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/main_window_app.h"
#include "support/temp_dir.h"

namespace tolvo::shell {
namespace {

namespace fs = std::filesystem;
using testing::set_env;

TEST(ResolveWorkspace, TakesTheOverrideThenTheSavedOneThenTheDefault) {
  testing::TempDir home;
  const char* old_home = std::getenv("HOME");
  // The text is copied now because a later change to HOME may invalidate the pointer that getenv
  // returned.
  const std::string kept_home = old_home ? old_home : "";
  set_env("HOME", home.path().c_str());
  const fs::path saved = "/saved/workspace";
  struct Case {
    const char* name;
    const char* workspace;    // VIZO_DESKTOP_WORKSPACE, nullptr when unset
    const char* default_dir;  // VIZO_DEFAULT_WORKSPACE_DIR, nullptr when unset
    bool with_saved;
    fs::path path;
    // True only where neither the override nor a saved workspace decided, even when the folder
    // came from VIZO_DEFAULT_WORKSPACE_DIR.
    bool is_default;
  };
  const Case cases[] = {
      {"override over the saved one", "/from/env", nullptr, true, "/from/env", false},
      {"an empty override is the empty path", "", "/custom", true, "", false},
      {"the saved one over the default", nullptr, "/custom", true, saved, false},
      {"the custom default", nullptr, "/custom", false, "/custom", true},
      {"an empty custom default counts as none", nullptr, "", false,
       home.path() / "Documents" / "TOLVO", true},
      {"the default under the home directory", nullptr, nullptr, false,
       home.path() / "Documents" / "TOLVO", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_env("VIZO_DESKTOP_WORKSPACE", c.workspace);
    set_env("VIZO_DEFAULT_WORKSPACE_DIR", c.default_dir);
    DesktopSettings settings;
    if (c.with_saved) settings.workspace = saved;
    testing::MainWindowApp app(settings);
    auto resolved = resolve_workspace(app.handle());
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->path, c.path);
    EXPECT_EQ(resolved->is_default, c.is_default);
    // This also needs the literal paths in the table, such as /from/env, to be absent on the
    // machine that runs the test.
    EXPECT_FALSE(fs::exists(resolved->path)) << "resolving creates nothing";
  }
  set_env("VIZO_DESKTOP_WORKSPACE", nullptr);
  set_env("VIZO_DEFAULT_WORKSPACE_DIR", nullptr);
  // old_home serves only as the was-it-set flag here; the value comes from the copy, and a HOME
  // that was unset is unset again.
  set_env("HOME", old_home ? kept_home.c_str() : nullptr);
}

TEST(CreateDefaultWorkspace, CreatesMissingParentsAndRefusesAFile) {
  testing::TempDir dir;
  fs::path folder = dir / "Documents";
  folder /= "TOLVO";
  ASSERT_TRUE(create_default_workspace(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(create_default_workspace(folder)) << "an existing folder is fine";

  fs::path file = dir / "a-file";
  // A regular file already holds the name, so no directory can be made there.
  testing::write_file(file, "");
  auto refused = create_default_workspace(file);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("Failed to create the default workspace " + file.string() + ": "))
      << refused.error();
}

}  // namespace
}  // namespace tolvo::shell
