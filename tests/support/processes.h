#pragma once

// The process table as tests see it, read from /proc.

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace tolvo::testing {

// Live (not zombie) processes whose process group is `pgid`.
std::vector<pid_t> processes_in_group(pid_t pgid);
// Live processes whose command line holds `needle` in one of its arguments.
std::vector<pid_t> processes_with_argument(std::string_view needle);
bool process_alive(pid_t pid);

}  // namespace tolvo::testing
