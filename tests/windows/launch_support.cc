/*
 * Finds the Node.js program and the source tree through environment variables and builds from them
 * the runtime folders that the launch tests start. lay_out_runtime_root combines the two: the
 * program goes under node and the entry script with its neighbours under lib. Failures are thrown,
 * so a test stops during its preparation.
 */
#include "windows/launch_support.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

namespace tolvo::runtime::windows_testing {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset; otherwise it would give a relative path that fails much later
// with a less clear message.
fs::path required_path(const wchar_t* variable) {
  const wchar_t* value = _wgetenv(variable);
  if (value == nullptr || *value == L'\0') {
    throw std::runtime_error("the test command sets the Windows paths of node.exe and the sources");
  }
  return fs::path(value);
}

}  // namespace

fs::path windows_node() { return required_path(L"TOLVO_TEST_NODE"); }
fs::path source_dir() { return required_path(L"TOLVO_TEST_SOURCE_DIR"); }

fs::path fixture_runtime_entry() {
  return source_dir() / "tests" / "fixtures" / "runtime" / "cli-entry.js";
}
fs::path dev_runtime_entry() { return source_dir() / "tools" / "dev-runtime" / "cli-entry.js"; }

void lay_out_runtime_root(const fs::path& root, bool with_node, const fs::path& entry) {
  if (with_node) {
    fs::create_directories(root / "node");
    std::error_code linked;
    // A link avoids copying a large program but cannot cross volumes. The error_code overload
    // keeps that failure from throwing, so that the copy can take over.
    fs::create_hard_link(windows_node(), root / "node" / "node.exe", linked);
    if (linked) fs::copy_file(windows_node(), root / "node" / "node.exe");
  }
  if (!entry.empty()) {
    // The entry's neighbours too: the development runtime reads its page from there.
    fs::create_directories(root / "lib");
    // Takes only the files directly in the folder, not those in subfolders. copy_file throws when
    // the target exists, so the root has to be new or emptied before.
    for (const auto& file : fs::directory_iterator(entry.parent_path())) {
      if (file.is_regular_file()) fs::copy_file(file.path(), root / "lib" / file.path().filename());
    }
  }
}

platform::App make_app() {
  platform::ApplicationContext context;
  context.config.identifier = "com.tolvo.code.test";
  auto app = platform::AppBuilder().build(nullptr, std::move(context));
  if (!app) throw std::runtime_error(app.error());
  return std::move(*app);
}

}  // namespace tolvo::runtime::windows_testing
