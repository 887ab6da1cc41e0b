/*
 * Creates the temporary folder and changes environment variables with POSIX calls.
 */
#include <stdlib.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace tolvo::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvo-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern needs a writable string.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links, so the path compares equal to resolved ones.
  path_ = std::filesystem::canonical(pattern);
}

void set_env(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace tolvo::testing
