/*
 * Checks which folders are accepted as a workspace and the exact text of each refusal. The fixture
 * builds a small tree of real folders, files and symlinks on disk, and its tests pass paths into
 * that tree to validate_workspace. The plain tests give accept_canonical_workspace Windows-style
 * strings directly, so they need no such files. An accepted path comes back in canonical form,
 * whatever spelling went in.
 */
#include "runtime/workspace_validation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvo::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The fixed tail of the refusal for extended-length paths; the offending path is put in front of
// it.
const std::string EXTENDED_MESSAGE_END =
    ". Choose a local drive path; network (UNC) shares, paths over 260 characters, and names "
    "ending in a dot or space are not supported.";

class WorkspaceValidation : public testing::Test {
 protected:
  void SetUp() override {
    // The tests move into the folder they remove; the rest of the binary
    // needs a working directory that exists.
    before_ = fs::current_path();
    // The temp folder may itself be reached through a symlink. Making it canonical here lets the
    // tests compare results with root_ directly, and the process id keeps test processes running
    // at the same time apart.
    root_ =
        fs::canonical(fs::temp_directory_path()) / ("tolvo-workspace-" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left; otherwise creating the
    // symlink below would fail because it exists.
    fs::remove_all(root_);
    fs::create_directories(root_ / "real" / "sub");
    std::ofstream(root_ / "file.txt") << "x";
    fs::create_directory_symlink(root_ / "real", root_ / "link");
  }
  void TearDown() override {
    // Leave the tree before deleting it, since a test may have made it the working directory.
    fs::current_path(before_);
    fs::remove_all(root_);
  }

  fs::path before_;
  fs::path root_;
};

TEST_F(WorkspaceValidation, AcceptsFoldersByTheirCanonicalPath) {
  EXPECT_EQ(validate_workspace(root_ / "real"), root_ / "real");
  EXPECT_EQ(validate_workspace(root_ / "link"), root_ / "real");
  // The link is followed first, so ".." steps from real/sub back to real and not to the folder
  // that holds the link.
  EXPECT_EQ(validate_workspace(root_ / "link" / "sub" / ".." / "." / "sub"),
            root_ / "real" / "sub");
  ASSERT_EQ(chdir((root_ / "real").c_str()), 0);
  EXPECT_EQ(validate_workspace("sub"), root_ / "real" / "sub");
  EXPECT_EQ(validate_workspace("."), root_ / "real");
}

TEST_F(WorkspaceValidation, RefusesAFileWithItsCanonicalPath) {
  fs::create_symlink(root_ / "file.txt", root_ / "file-link");
  // Both inputs give the same message: the link is resolved before the directory check, so the
  // error shows its target.
  for (const fs::path& input : {root_ / "file.txt", root_ / "file-link"}) {
    auto result = validate_workspace(input);
    ASSERT_FALSE(result) << input;
    EXPECT_EQ(result.error(),
              "Desktop workspace is not a directory: " + (root_ / "file.txt").string());
  }
}

TEST_F(WorkspaceValidation, RefusesAMissingPathShowingTheInputUnchanged) {
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // The input mixes "..", "." and a missing folder so that any tidying of the path before it is
  // shown would change the message.
  auto result = validate_workspace("real/../missing/./x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to resolve desktop workspace real/../missing/./x: No such file or directory "
            "(os error 2)");

  // A path that goes on below a regular file fails with a different system error than a missing
  // one, and that text is passed on.
  auto through_file = validate_workspace(root_ / "file.txt" / "x");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error(), "Failed to resolve desktop workspace " +
                                      (root_ / "file.txt" / "x").string() +
                                      ": Not a directory (os error 20)");

  // 0xFF cannot stand in UTF-8, so the message shows U+FFFD (EF BF BD) in its place.
  auto invalid = validate_workspace("missing-\xff-name");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(),
            "Failed to resolve desktop workspace missing-\xEF\xBF\xBD-name: No such file or "
            "directory (os error 2)");
}

// The settings file stores the accepted path as text: a name that is not
// UTF-8 could never be saved, and a NUL would hide the rest of the path from
// the system, which would then resolve the part before it.
TEST_F(WorkspaceValidation, RefusesPathsThatCouldNotBeSaved) {
  // A lone E9 is an accented e in Latin-1 but an incomplete sequence in UTF-8. The link to this
  // folder has a plain ASCII name and is still refused, because the canonical path is the one
  // tested.
  const fs::path latin1 = root_ / "caf\xE9";
  fs::create_directory(latin1);
  fs::create_directory_symlink(latin1, root_ / "cafe-link");
  const std::string shown = (root_ / "caf\xEF\xBF\xBD").string();
  for (const fs::path& input : {latin1, root_ / "cafe-link"}) {
    auto result = validate_workspace(input);
    ASSERT_FALSE(result) << input;
    EXPECT_EQ(result.error(), "Desktop workspace path is not valid UTF-8: " + shown);
  }

  // The s suffix keeps the NUL and the text after it; a plain literal would end at the NUL. The
  // part before it is an existing folder, so cutting the path there would wrongly succeed.
  const fs::path with_nul = (root_ / "real").string() + "\0/elsewhere"s;
  auto result = validate_workspace(with_nul);
  ASSERT_FALSE(result) << "resolved as " << *result;
  EXPECT_EQ(result.error(), "Desktop workspace path contains a NUL character: " +
                                (root_ / "real").string() + "\xEF\xBF\xBD/elsewhere");
}

TEST(AcceptCanonicalWorkspace, RefusesPathsThatKeepAnExtendedPrefix) {
  // In these forms the prefix cannot simply be dropped: a network share, a reserved device name
  // with one or more extensions, a trailing dot or space, and a volume without a drive letter.
  for (const std::string path :
       {R"(\\?\UNC\server\share\dir)", R"(\\?\C:\work\CON.txt)", R"(\\?\C:\work\CON.tar.gz)",
        R"(\\?\C:\work\name.)", R"(\\?\C:\work\name )", R"(\\?\Volume{1}\dir)"}) {
    auto result = accept_canonical_workspace(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(),
              "Desktop workspace path uses an unsupported Windows extended-length form: " + path +
                  EXTENDED_MESSAGE_END);
  }
}

TEST(AcceptCanonicalWorkspace, TestsTheFolderAfterSimplifying) {
  // "console" only begins like the reserved CON, so the prefix is dropped. The refusal then comes
  // from the directory check and shows the shortened path, which proves the order of the two
  // steps.
  auto result = accept_canonical_workspace(R"(\\?\C:\work\console.tar.gz)");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), R"(Desktop workspace is not a directory: C:\work\console.tar.gz)");
}

}  // namespace
}  // namespace tolvo::runtime
