#pragma once

// Helpers for tests that run real child processes on POSIX.

#include <string>

#include "runtime/process_group.h"

namespace tolvo::runtime::testing_fixture {

// /bin/sh -c script, standard input on the null device, standard output piped.
ProcessGroupCommand shell(std::string script);

std::string read_line(int fd);
std::string read_all(int fd);

// Kills, waits and closes, ignoring errors.
void finish(ProcessGroupChild& child);

}  // namespace tolvo::runtime::testing_fixture
