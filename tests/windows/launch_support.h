#pragma once

// What the Windows launch tests run on: the pinned Windows Node.js and the
// source tree, both named by the ctest command in Windows form, and runtime
// roots laid out in a test's scratch folder.

#include <filesystem>

#include "platform/app.h"

namespace tolvo::runtime::windows_testing {

// node.exe of the npm package (TOLVO_TEST_NODE) and the sources
// (TOLVO_TEST_SOURCE_DIR); throws when the variable is not set.
std::filesystem::path windows_node();
std::filesystem::path source_dir();

std::filesystem::path fixture_runtime_entry();
std::filesystem::path dev_runtime_entry();

// <root>\node\node.exe (a hard link to windows_node(), else a copy) and
// <root>\lib with a copy of the files of the entry's folder; each only when given.
void lay_out_runtime_root(const std::filesystem::path& root, bool with_node = true,
                          const std::filesystem::path& entry = fixture_runtime_entry());

// An application without a desktop backend, as the Windows build has it.
platform::App make_app();

}  // namespace tolvo::runtime::windows_testing
