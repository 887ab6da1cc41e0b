/*
 * Builds a PathResolver from one identifier and checks the executable's folder, the home folder
 * and the per-user data and log folders by their trailing names, so the account running the test
 * doesn't matter.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "windows/child.h"

namespace tolvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(PathsWin32, FoldersOfTheApplication) {
  const PathResolver paths{"com.tolvo.code.test"};
  auto resources = paths.resource_dir();
  ASSERT_TRUE(resources) << resources.error();
  EXPECT_EQ(*resources, runtime::testing_child::self_path().parent_path());

  auto home = paths.home_dir();
  ASSERT_TRUE(home) << home.error();
  EXPECT_TRUE(home->is_absolute());
  EXPECT_TRUE(fs::is_directory(*home));

  // Roaming data for the settings, local data for the logs, both named by the identifier.
  auto data = paths.app_data_dir();
  ASSERT_TRUE(data) << data.error();
  // Reading upward, the data path ends in Roaming\com.tolvo.code.test and the log path in
  // Local\com.tolvo.code.test\logs.
  EXPECT_EQ(data->filename(), "com.tolvo.code.test");
  EXPECT_EQ(data->parent_path().filename(), "Roaming");
  auto logs = paths.app_log_dir();
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_EQ(logs->filename(), "logs");
  EXPECT_EQ(logs->parent_path().filename(), "com.tolvo.code.test");
  EXPECT_EQ(logs->parent_path().parent_path().filename(), "Local");
}

}  // namespace
}  // namespace tolvo::platform
