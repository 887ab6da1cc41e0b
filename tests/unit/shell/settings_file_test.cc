/*
 * Checks how a settings record reaches the disk and comes back. A save creates the parent
 * directory, takes a number from a process-wide counter, writes a temporary file under that number
 * and renames it over the target. If that rename fails and an old file exists, the old file is
 * moved aside under a second number and put back if the next rename fails too. `ScriptedFiles`
 * forces those failures while the other operations stay real. Because the counter is shared and
 * never reset here, the tests read it before a call to predict the names it will use.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "main/settings.h"
#include "support/temp_dir.h"

namespace tolvo::shell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Directory iteration has no defined order, so the names are sorted to let a test compare the
// whole listing with one equality. Subdirectories are not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Builds the name of a temporary or backup file: 7 and "tmp" give `desktop-state.json.7.tmp`.
std::string numbered(uint64_t n, const char* suffix) {
  return "desktop-state.json." + std::to_string(n) + "." + suffix;
}

std::error_code code(std::errc value) { return std::make_error_code(value); }

// The real file operations, with renames that fail as scripted, in call order.
struct ScriptedFiles {
  // Each rename takes one entry from the front. Once the queue is empty, further renames really
  // happen.
  std::deque<std::error_code> renames;  // an empty code lets the rename happen
  // File names only, recorded before the outcome is known, so failed attempts are listed too.
  std::vector<std::pair<fs::path, fs::path>> renamed;
  // Full paths, so that a test can also check the directory.
  std::vector<fs::path> written;

  // The returned operations hold `this`, so they must not outlive this object. The real functions
  // are copied out before their slots are overwritten, since the wrappers still have to call them.
  SettingsFileOps ops() {
    SettingsFileOps ops = system_settings_file_ops();
    auto real_write = ops.write_file;
    ops.write_file = [this, real_write](const fs::path& path, std::string_view bytes) {
      written.push_back(path);
      return real_write(path, bytes);
    };
    auto real_rename = ops.rename;
    ops.rename = [this, real_rename](const fs::path& from, const fs::path& to) {
      renamed.emplace_back(from.filename(), to.filename());
      std::error_code scripted;
      if (!renames.empty()) {
        scripted = renames.front();
        renames.pop_front();
      }
      // An empty code tests as false, so an exhausted queue and a scripted success both reach the
      // real rename. A scripted failure leaves the disk untouched.
      return scripted ? scripted : real_rename(from, to);
    };
    return ops;
  }
};

// Each test case runs in a process of its own, so this is the process's first write.
TEST(SettingsFile, FirstWriteOfTheProcessUsesNumberOne) {
  TempDir dir;
  fs::path path = dir / "config/desktop-state.json";
  ScriptedFiles files;
  // The counter holds the next number to be taken. The fixed names below depend on it still being
  // 1.
  ASSERT_EQ(SETTINGS_WRITE_COUNTER.load(), 1u);
  ASSERT_TRUE(write_settings_file(path, "first\n", files.ops()));
  ASSERT_TRUE(write_settings_file(path, "second\n", files.ops()));
  ASSERT_EQ(files.written.size(), 2u);
  EXPECT_EQ(files.written[0].filename(), numbered(1, "tmp"));
  EXPECT_EQ(files.written[1].filename(), numbered(2, "tmp"));
  // The temporary file sits beside its target because a rename cannot cross file systems.
  EXPECT_EQ(files.written[0].parent_path(), path.parent_path());
  EXPECT_EQ(read_file(path), "second\n");
  // The directory was created and nothing but the file is left in it.
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"desktop-state.json"});
}

TEST(SettingsFile, PathWithoutParentOrDirectoryThatCannotBeMade) {
  // `parent_path()` of "/" is "/" itself, not an empty path, so a test for an empty parent alone
  // would let the root through.
  EXPECT_EQ(write_settings_file("/", "x").error(),
            "Desktop settings path has no parent directory.");
  EXPECT_EQ(write_settings_file("", "x").error(), "Desktop settings path has no parent directory.");

  TempDir dir;
  // A regular file named `config` makes it impossible to create a directory of that name.
  write_file(dir / "config", "a file where the directory belongs");
  uint64_t before = SETTINGS_WRITE_COUNTER.load();
  auto result = write_settings_file(dir / "config/desktop-state.json", "x");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to create desktop settings directory: "))
      << result.error();
  EXPECT_EQ(SETTINGS_WRITE_COUNTER.load(), before);  // no name was taken
}

TEST(SettingsFile, TemporaryFileThatCannotBeWritten) {
  TempDir dir;
  fs::path path = dir / "desktop-state.json";
  write_file(path, "old\n");
  SettingsFileOps ops = system_settings_file_ops();
  ops.write_file = [](const fs::path&, std::string_view) {
    return code(std::errc::no_space_on_device);
  };
  auto result = write_settings_file(path, "new\n", ops);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to write desktop settings: " + code(std::errc::no_space_on_device).message());
  EXPECT_EQ(read_file(path), "old\n");

  // The real write into a name that is taken by a folder.
  fs::create_directory(dir / numbered(SETTINGS_WRITE_COUNTER.load(), "tmp"));
  // The folder above was named with the counter's current value, which is the number this call
  // takes for its temporary file.
  result = write_settings_file(path, "new\n");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to write desktop settings: ")) << result.error();
  EXPECT_EQ(read_file(path), "old\n");
}

// One way the replacement can go, with the message and the directory contents expected afterwards.
struct Fallback {
  const char* name;
  bool old_file;
  std::vector<std::errc> renames;      // failures of the renames in call order; {} lets one happen
  std::string message_prefix;          // empty: the save succeeds
  std::string left_in_settings;        // what the settings path holds afterwards ("" for no file)
  std::vector<std::string> leftovers;  // relative to the first number n: "tmp" n, "bak" n+1
};

// The renames come in a fixed order: temporary file to target, target to backup, temporary file to
// target again, backup to target. With {busy, {}, exdev} the script is used up by the fourth,
// which therefore happens and restores "old\n". Adding `denied` makes that one fail as well: no
// settings file is left, both numbered files stay, and the message still reports `exdev`, the
// failure of the replacement, not of the restore.
TEST(SettingsFile, FallbackWhenTheFileCannotBeReplacedInOneCall) {
  const std::errc busy = std::errc::device_or_resource_busy;
  const std::errc denied = std::errc::permission_denied;
  const std::errc exdev = std::errc::cross_device_link;
  const std::vector<Fallback> cases = {
      {"no old file",
       false,
       {busy},
       "Failed to replace desktop settings: " + code(busy).message(),
       "",
       {"tmp"}},
      {"moved aside and replaced", true, {busy, {}, {}}, "", "new\n", {}},
      {"old file cannot be moved",
       true,
       {busy, denied},
       "Failed to prepare desktop settings replacement: " + code(denied).message(),
       "old\n",
       {"tmp"}},
      {"second rename fails",
       true,
       {busy, {}, exdev},
       "Failed to replace desktop settings: " + code(exdev).message(),
       "old\n",
       {"tmp"}},
      {"backup cannot be moved back",
       true,
       {busy, {}, exdev, denied},
       "Failed to replace desktop settings: " + code(exdev).message(),
       "",
       {"bak", "tmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "desktop-state.json";
    if (c.old_file) write_file(path, "old\n");
    ScriptedFiles files;
    for (std::errc failure : c.renames) {
      files.renames.push_back(failure == std::errc{} ? std::error_code{} : code(failure));
    }
    // Read before the save, which takes n for the temporary file and n + 1 for a backup.
    uint64_t n = SETTINGS_WRITE_COUNTER.load();

    auto result = write_settings_file(path, "new\n", files.ops());

    if (c.message_prefix.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.message_prefix);
    }
    EXPECT_EQ(fs::exists(path) ? read_file(path) : "", c.left_in_settings);
    std::vector<std::string> expected;
    if (!c.left_in_settings.empty()) expected.push_back("desktop-state.json");
    for (const auto& leftover : c.leftovers) {
      expected.push_back(leftover == "tmp" ? numbered(n, "tmp") : numbered(n + 1, "bak"));
    }
    // The order depends on the digits, so it cannot be written into the table: `.7.tmp` sorts
    // before `.8.bak`, but `.10.bak` sorts before `.9.tmp`.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    // A temporary file that stays behind must hold the complete new text, so a failed replacement
    // does not lose it.
    if (std::find(c.leftovers.begin(), c.leftovers.end(), "tmp") != c.leftovers.end()) {
      EXPECT_EQ(read_file(dir / numbered(n, "tmp")), "new\n");
    }
    // A fallback that reaches the backup consumes a second number.
    EXPECT_EQ(SETTINGS_WRITE_COUNTER.load(), n + (c.old_file ? 2 : 1));
  }
}

TEST(SettingsFile, FallbackRenamesInOrder) {
  TempDir dir;
  fs::path path = dir / "desktop-state.json";
  write_file(path, "old\n");
  ScriptedFiles files;
  // Three entries for four renames, so the last one, which puts the backup back, is real.
  files.renames = {code(std::errc::device_or_resource_busy), {}, code(std::errc::io_error)};
  uint64_t n = SETTINGS_WRITE_COUNTER.load();
  ASSERT_FALSE(write_settings_file(path, "new\n", files.ops()));
  using Names = std::pair<fs::path, fs::path>;
  EXPECT_EQ(files.renamed, (std::vector<Names>{{numbered(n, "tmp"), "desktop-state.json"},
                                               {"desktop-state.json", numbered(n + 1, "bak")},
                                               {numbered(n, "tmp"), "desktop-state.json"},
                                               {numbered(n + 1, "bak"), "desktop-state.json"}}));
}

// A missing file, a missing directory and malformed JSON all give the default record. An error is
// kept for a path that exists but cannot be read as text.
TEST(SettingsFile, ReadsMissingAndUnreadableFiles) {
  TempDir dir;
  fs::path path = dir / "desktop-state.json";
  EXPECT_EQ(read_settings_file(path), DesktopSettings{});
  EXPECT_EQ(read_settings_file(dir / "missing/desktop-state.json"), DesktopSettings{});

  write_file(path, "{\"workspace\": \"/w\", \"zoom\": 1.5}\n");
  EXPECT_EQ(read_settings_file(path), (DesktopSettings{"/w", std::nullopt, 1.5}));

  // Text the reader refuses is as good as no file.
  write_file(path, "{\"workspace\": \"/w\", \"zoom\": }");
  EXPECT_EQ(read_settings_file(path), DesktopSettings{});

  // The byte 0xFF occurs nowhere in valid UTF-8. Unlike bad JSON, this is reported and not
  // replaced by the defaults.
  write_file(path, "{\"workspace\": \"/w\xFF\"}");
  EXPECT_EQ(read_settings_file(path).error(),
            "Failed to read desktop settings: stream did not contain valid UTF-8");

  fs::remove(path);
  // A directory gets the system's own error text, not the "not a regular file" message used for
  // pipes and devices.
  fs::create_directory(path);
  EXPECT_EQ(read_settings_file(path).error(),
            "Failed to read desktop settings: " + code(std::errc::is_a_directory).message());
}

// Only a small regular file is read: a named pipe at the path would block the
// start, a link to a device could be read without end.
TEST(SettingsFile, ReadsOnlyASmallRegularFile) {
  TempDir dir;
  fs::path path = dir / "desktop-state.json";
  const std::string not_regular = "Failed to read desktop settings: not a regular file";

  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer, so the call runs on a second thread
  // where the test can give up on it.
  auto read = std::async(std::launch::async, [&] { return read_settings_file(path); });
  // The destructor of a future from `std::async` waits for its thread. Leaving the test with the
  // reader still blocked would hang it, hence the release before the failure is reported.
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // A writer releases a reader blocked in the open, so that the test ends.
    ::close(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    FAIL() << "reading a named pipe blocks";
  }
  auto from_pipe = read.get();
  ASSERT_FALSE(from_pipe);
  EXPECT_EQ(from_pipe.error(), not_regular);
  fs::remove(path);

  fs::create_symlink("/dev/zero", path);
  auto from_device = read_settings_file(path);
  ASSERT_FALSE(from_device);
  EXPECT_EQ(from_device.error(), not_regular);
  // Removes the link and not its target, which frees the path for the regular file below.
  fs::remove(path);

  // At the bound the file is read; one byte more and it is not.
  std::string text = R"({"zoom": 2})";
  // Spaces after the object are legal JSON, so the padding changes the size and nothing else:
  // 1048576 bytes are accepted, 1048577 refused.
  text.resize(SETTINGS_FILE_SIZE_LIMIT, ' ');
  write_file(path, text);
  EXPECT_EQ(read_settings_file(path), (DesktopSettings{std::nullopt, std::nullopt, 2.0}));
  write_file(path, text + " ");
  auto too_large = read_settings_file(path);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(),
            "Failed to read desktop settings: the file is larger than 1048576 bytes");
}

}  // namespace
}  // namespace tolvo::shell
