/*
 * Removes temporary folders and reads or writes whole files as raw bytes.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace tolvo::testing {

TempDir::~TempDir() {
  std::error_code ignored;
  // Gives the owner access again in case a test took it from the folder, which would block
  // removal. Errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace tolvo::testing
