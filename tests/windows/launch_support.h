#pragma once

// What the Windows launch tests run on: the pinned Windows Node.js and the
// source tree, both named by the ctest command in Windows form, a scratch
// folder per test and runtime roots laid out in it.

#include <filesystem>
#include <string>

#include "platform/app.h"

namespace tolvo::runtime::windows_testing {

// node.exe of the npm package (TOLVO_TEST_NODE) and the sources
// (TOLVO_TEST_SOURCE_DIR); throws when the variable is not set.
std::filesystem::path windows_node();
std::filesystem::path source_dir();

std::filesystem::path fixture_runtime_entry();
std::filesystem::path dev_runtime_entry();

// A fresh folder under the temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// <root>\node\node.exe (a hard link to windows_node(), else a copy) and
// <root>\lib with a copy of the files of the entry's folder; each only when given.
void lay_out_runtime_root(const std::filesystem::path& root, bool with_node = true,
                          const std::filesystem::path& entry = fixture_runtime_entry());

std::string read_text(const std::filesystem::path& path);

// An application without a desktop backend, as the Windows build has it.
platform::App make_app();

// Sets or (with nullptr) removes a variable of this process.
void set_variable(const char* name, const char* value);

}  // namespace tolvo::runtime::windows_testing
