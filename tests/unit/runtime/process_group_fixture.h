#pragma once

// Helpers for tests that run real child processes on POSIX.

#include <sys/types.h>

#include <chrono>
#include <string>

#include "runtime/process_group.h"

namespace tolvo::runtime::testing_fixture {

// /bin/sh -c script, standard input on the null device, standard output piped.
ProcessGroupCommand shell(std::string script);

std::string read_line(int fd);
std::string read_all(int fd);

// Present and not a zombie: a killed orphan may wait for a reaper that never
// comes in a container.
bool is_running(pid_t pid);
bool ends_within(pid_t pid, std::chrono::seconds limit);

// Kills, waits and closes, ignoring errors.
void finish(ProcessGroupChild& child);

}  // namespace tolvo::runtime::testing_fixture
