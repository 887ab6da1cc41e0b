// Reading the settings file, and replacing it atomically: the new text goes
// to a numbered temporary file beside it, which is then renamed over the old one.

#include <cerrno>
#include <fstream>
#include <system_error>

#include "main/settings.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace tolvo::shell {

namespace fs = std::filesystem;

std::atomic<uint64_t> SETTINGS_WRITE_COUNTER{1};

namespace {

std::error_code last_errno() {
  return std::error_code(errno ? errno : EIO, std::generic_category());
}

std::error_code write_whole_file(const fs::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return last_errno();
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  if (!out) return last_errno();
  return {};
}

// The file's name with its extension replaced by "json.{n}.{suffix}".
fs::path numbered_sibling(const fs::path& path, const char* suffix) {
  uint64_t n = SETTINGS_WRITE_COUNTER.fetch_add(1);
  fs::path sibling = path;
  sibling.replace_extension(".json." + std::to_string(n) + "." + suffix);
  return sibling;
}

}  // namespace

std::expected<DesktopSettings, std::string> read_settings_file(const fs::path& path) {
  auto read = platform::read_regular_file(path, SETTINGS_FILE_SIZE_LIMIT);
  if (!read) return std::unexpected("Failed to read desktop settings: " + read.error());
  if (!*read) return DesktopSettings{};
  const std::string& text = **read;
  if (!platform::is_valid_utf8(text)) {
    return std::unexpected("Failed to read desktop settings: stream did not contain valid UTF-8");
  }
  // A file the reader refuses is as good as none; it is replaced by the next save.
  return parse_settings(text).value_or(DesktopSettings{});
}

const SettingsFileOps& system_settings_file_ops() {
  static const SettingsFileOps ops{
      .create_directories =
          [](const fs::path& dir) {
            std::error_code error;
            fs::create_directories(dir, error);
            return error;
          },
      .write_file = write_whole_file,
      .rename =
          [](const fs::path& from, const fs::path& to) {
            std::error_code error;
            fs::rename(from, to, error);
            return error;
          },
      .exists =
          [](const fs::path& path) {
            std::error_code error;
            return fs::exists(fs::status(path, error));
          },
      .remove =
          [](const fs::path& path) {
            std::error_code error;
            fs::remove(path, error);
            return error;
          },
  };
  return ops;
}

std::expected<void, std::string> write_settings_file(const fs::path& path, std::string_view bytes,
                                                     const SettingsFileOps& ops) {
  if (!path.has_relative_path()) {
    return std::unexpected("Desktop settings path has no parent directory.");
  }
  if (fs::path dir = path.parent_path(); !dir.empty()) {
    if (auto error = ops.create_directories(dir)) {
      return std::unexpected("Failed to create desktop settings directory: " + error.message());
    }
  }

  fs::path temporary = numbered_sibling(path, "tmp");
  if (auto error = ops.write_file(temporary, bytes)) {
    return std::unexpected("Failed to write desktop settings: " + error.message());
  }
  auto replace_error = ops.rename(temporary, path);
  if (!replace_error) return {};

  // Where replacing in one call is refused, move the old file aside first.
  // Failures leave the temporary file (and an unrestored backup) behind.
  if (!ops.exists(path)) {
    return std::unexpected("Failed to replace desktop settings: " + replace_error.message());
  }
  fs::path backup = numbered_sibling(path, "bak");
  if (auto error = ops.rename(path, backup)) {
    return std::unexpected("Failed to prepare desktop settings replacement: " + error.message());
  }
  if (auto error = ops.rename(temporary, path)) {
    (void)ops.rename(backup, path);
    return std::unexpected("Failed to replace desktop settings: " + error.message());
  }
  (void)ops.remove(backup);
  return {};
}

}  // namespace tolvo::shell
