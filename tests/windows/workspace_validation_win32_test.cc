/*
 * Runs validate_workspace on real folders and files under a temporary root and checks the path it
 * returns or the exact wording of its refusal. The fixture builds the tree before each test and
 * removes it afterwards. Expected paths come partly from validating a known folder first, because
 * the temporary path may be spelled differently from the resolved one.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text.h"
#include "runtime/workspace_validation.h"

namespace tolvo::runtime {
namespace {

namespace fs = std::filesystem;

const std::string EXTENDED_MESSAGE_END =
    ". Choose a local drive path; network (UNC) shares, paths over 260 characters, and names "
    "ending in a dot or space are not supported.";

// Wine and Windows agree on these paths up to the case of their letters.
bool same_path(const fs::path& a, const fs::path& b) {
  auto folded = [](const fs::path& path) {
    std::wstring text = path.native();
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    for (wchar_t& c : text) c = towlower(c);
    return text;
  };
  return folded(a) == folded(b);
}

// Accepts C:\work but neither C:work nor a path starting with \\, which rules out network and
// extended-length forms.
bool is_plain_drive_path(const fs::path& path) {
  const std::wstring& text = path.native();
  return text.size() >= 3 && iswalpha(text[0]) && text[1] == L':' && text[2] == L'\\';
}

class WorkspaceValidationWin32 : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / ("tolvo-workspace-" + std::to_string(GetTickCount64()));
    fs::create_directories(root_ / "real" / "sub");
    std::ofstream(root_ / "file.txt") << "x";
  }
  void TearDown() override {
    // Windows won't remove a process's current directory, and a test may have moved into root_.
    SetCurrentDirectoryW(L"C:\\");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The extended-length form, which can create what plain paths cannot name.
  fs::path extended(const fs::path& path) { return fs::path(L"\\\\?\\" + path.native()); }

  fs::path root_;
};

TEST_F(WorkspaceValidationWin32, ReturnsThePlainDrivePathOfTheFinalPath) {
  auto absolute = validate_workspace(root_ / "real");
  ASSERT_TRUE(absolute) << absolute.error();
  EXPECT_TRUE(is_plain_drive_path(*absolute)) << absolute->string();
  EXPECT_TRUE(same_path(*absolute, root_ / "real")) << absolute->string();
  EXPECT_EQ(absolute->filename(), "real");

  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  auto relative = validate_workspace("real/sub/../sub");
  ASSERT_TRUE(relative) << relative.error();
  // The comparison is exact, so the relative path with its .. must resolve to the same spelling as
  // the absolute one.
  EXPECT_EQ(*relative, *absolute / "sub");
}

TEST_F(WorkspaceValidationWin32, RefusesAFileWithItsSimplifiedPath) {
  auto folder = validate_workspace(root_);
  ASSERT_TRUE(folder) << folder.error();
  auto result = validate_workspace(root_ / "file.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Desktop workspace is not a directory: " + platform::path_text(*folder / "file.txt"));
}

TEST_F(WorkspaceValidationWin32, RefusesAMissingPathShowingTheInputUnchanged) {
  // The .. stays in the path on purpose: the message must show it as given, not shortened to
  // root_\x.
  const fs::path missing = root_ / "missing" / ".." / "x";
  auto result = validate_workspace(missing);
  ASSERT_FALSE(result);
  const std::string start =
      "Failed to resolve desktop workspace " + platform::path_text(missing) + ": ";
  EXPECT_TRUE(result.error().starts_with(start)) << result.error();
  // Code 2 means the file wasn't found, 3 that a folder on the way to it wasn't; either may be
  // reported here.
  EXPECT_TRUE(result.error().ends_with(" (os error 2)") ||
              result.error().ends_with(" (os error 3)"))
      << result.error();
}

TEST_F(WorkspaceValidationWin32, RefusesAFolderOnlyTheExtendedFormCanName) {
  // CON is a reserved device name even with extensions after it, so the folder has no plain drive
  // path to return.
  const fs::path device_named = root_ / "CON.tar.gz";
  ASSERT_TRUE(CreateDirectoryW(extended(device_named).c_str(), nullptr));
  auto result = validate_workspace(extended(device_named));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(
      "Desktop workspace path uses an unsupported Windows extended-length form: \\\\?\\"))
      << result.error();
  EXPECT_TRUE(result.error().ends_with("\\CON.tar.gz" + EXTENDED_MESSAGE_END)) << result.error();
  // Removed through the extended form, since the cleanup in TearDown starts from the plain root_
  // path.
  RemoveDirectoryW(extended(device_named).c_str());
}

}  // namespace
}  // namespace tolvo::runtime
