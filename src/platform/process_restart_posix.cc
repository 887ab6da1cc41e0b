/*
 * Rebuilds this process's argument list from /proc and replaces the process image with execv,
 * which returns only on failure.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/process_restart.h"

namespace tolvo::platform {

void restart_process(const std::filesystem::path& program) {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    // Each argument ends in a NUL: "app\0\0-x\0" gives "app", an empty argument and "-x".
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must stay unchanged until execv.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // execv discards unwritten stdio buffers along with the old image.
  std::fflush(nullptr);
  // Not /proc/self/exe: after an update that names the replaced file, and the
  // old version would start again.
  const char* path = program.empty() ? "/proc/self/exe" : program.c_str();
  execv(path, argv.data());
  std::fprintf(stderr, "failed to restart the application: %s\n",
               last_os_error().message().c_str());
  std::_Exit(1);
}

}  // namespace tolvo::platform
