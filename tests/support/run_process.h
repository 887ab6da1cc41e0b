#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::testing {

struct ProcessResult {
  int exit_code = -1;  // -1: killed after the time-out
  std::string out;
  std::string err;
};

using Environment = std::map<std::string, std::optional<std::string>>;

// For a shell started as a process: HOME, the user's configuration, state and
// runtime folders in `home`, updates off, so that it touches nothing of the
// user's.
Environment isolated_shell_environment(const std::filesystem::path& home);

// Starts a program with the test's environment plus `env` and the test's own
// standard streams, without waiting for it; its pid, or -1.
pid_t start_process(const std::vector<std::string>& argv,
                    const std::map<std::string, std::optional<std::string>>& env = {});

// Runs a program to its end with the test's environment plus `env` (a value
// of nullopt removes the variable), and collects its output.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tolvo::testing
