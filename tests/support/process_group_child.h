#pragma once

// Children of process groups in tests on POSIX: a shell script to start, its
// piped output read, and an end that ignores errors.

#include <string>

#include "runtime/process_group.h"

namespace tolvo::testing {

// /bin/sh -c script, standard input on the null device, standard output piped.
runtime::ProcessGroupCommand shell(std::string script);

std::string read_line(int fd);
std::string read_all(int fd);

// Kills, waits and closes, ignoring errors.
void finish(runtime::ProcessGroupChild& child);

}  // namespace tolvo::testing
