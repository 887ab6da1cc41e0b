#include <stdlib.h>
#include <windows.h>

#include <string>

#include "support/temp_dir.h"

namespace tolvo::testing {

TempDir::TempDir() {
  static unsigned counter = 0;
  path_ =
      std::filesystem::temp_directory_path() /
      ("tolvo-win-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

void set_env(const char* name, const char* value) {
  // The C runtime's copy, which getenv reads, and the process's, which children inherit.
  _putenv_s(name, value != nullptr ? value : "");
  SetEnvironmentVariableA(name, value);
}

}  // namespace tolvo::testing
