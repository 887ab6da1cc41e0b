#pragma once

// The test executable doubles as the child program of its own tests: run as
// `windows_tests.exe --child <mode> ...` it does one small thing and exits.

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/process_group.h"

namespace tolvo::runtime::testing_child {

int run_child(const std::vector<std::string>& arguments);

std::filesystem::path self_path();

// A command that runs this executable in child mode, its standard output
// piped and its other streams on the null device.
ProcessGroupCommand child_command(std::vector<std::string> mode_and_arguments);

// Reads the pipe to its end.
std::string read_all(void* pipe);

// Reads up to and without the next '\n'.
std::string read_line(void* pipe);

}  // namespace tolvo::runtime::testing_child
