#pragma once

// The process table as tests see it, read from /proc.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::testing {

// A /proc file read whole; empty when it cannot be read, as when its process
// is gone, which it may be at any moment (the stream library throws for a
// read that fails midway).
std::string read_proc(const std::string& path);

// Live (not zombie) processes whose process group is `pgid`.
std::vector<pid_t> processes_in_group(pid_t pgid);
// Live processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent);
// Live processes whose command line holds `needle` in one of its arguments.
std::vector<pid_t> processes_with_argument(std::string_view needle);
// The same without the runtimes' supervisors, whose command lines name their
// runtimes too: the runtimes' main processes, for a needle such as the
// runtime root.
std::vector<pid_t> runtime_processes(std::string_view needle);
// Live processes whose environment holds `entry` ("NAME=value") as one of its entries.
std::vector<pid_t> processes_with_environment(std::string_view entry);
// The process group of a live process; 0 once it is gone.
pid_t process_group_of(pid_t pid);
// Present and not a zombie: a killed orphan may wait for a reaper that never
// comes in a container.
bool process_alive(pid_t pid);
// Whether the process is gone, or a zombie, within `limit`.
bool ends_within(pid_t pid, std::chrono::steady_clock::duration limit);

// A field of /proc/<pid>/status as written there, such as "0000000000004002"
// for SigCgt; empty when it cannot be read.
std::string status_field(pid_t pid, std::string_view field);
// A field of /proc/<pid>/status in kB, such as VmRSS or VmHWM; 0 when it cannot be read.
long status_kb(pid_t pid, std::string_view field);
// Starts the process's peak resident size (VmHWM) afresh from its present size.
bool reset_peak_memory(pid_t pid);

}  // namespace tolvo::testing
