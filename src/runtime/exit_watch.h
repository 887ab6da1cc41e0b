#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/app.h"
#include "runtime/child_slot.h"

namespace tolvo::runtime {

// The pause before every poll of a ready runtime.
inline constexpr std::chrono::milliseconds EXIT_WATCH_INTERVAL{250};

inline constexpr std::string_view RUNTIME_PROCESS_STOPPED_EVENT = "runtime-process-stopped";

// Starts the run's exit watcher on a detached thread and returns at once. The
// error is the thread that could not be started.
std::expected<void, std::string> spawn_exit_watcher(platform::AppHandle app, uint64_t runtime_id,
                                                    ChildSlot child, StoppedFlag stopped);

// Polls the run's group until it ends, the slot is found empty or the shell
// has stopped the run. When the runtime ended by itself the rest of its
// group is killed and closed under the slot's lock, never waited for, and
// "runtime-process-stopped" is emitted once, with no lock held.
void watch_runtime_exit(platform::AppHandle app, StoppedFlag stopped, ChildSlot child,
                        uint64_t runtime_id);

}  // namespace tolvo::runtime
