#pragma once

// The shared state of one runtime run: the child slot that holds its process
// group until somebody ends it, and the flag the shell sets before it stops
// the run itself. The launch, the run's registration, its handle and its exit
// watcher all hold references to the same two.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/process_group.h"

namespace tolvo::runtime {

struct ChildSlotState {
  std::mutex lock;
  // Empty once the group has been ended and dealt with; it is taken out
  // exactly once.
  std::optional<ProcessGroupChild> child;
};
using ChildSlot = std::shared_ptr<ChildSlotState>;

// Only ever changed from false to true.
using StoppedFlag = std::shared_ptr<std::atomic<bool>>;

ChildSlot make_child_slot(ProcessGroupChild child);
StoppedFlag make_stopped_flag();

// Kills the whole group and waits for its main process, ignoring errors of
// both. Closes nothing.
void terminate_and_reap(ProcessGroupChild& child);

// terminate_and_reap, then closes every handle: the end of a child that has
// been taken out of its slot or never reached one.
void end_runtime_child(ProcessGroupChild& child);

// Takes the child out of the slot and, if there was one, terminates, reaps
// and closes it. Blocks until the main process has ended; the slot's lock is
// held only to take the child.
void stop_runtime_child(const ChildSlot& slot);

// The registration of a run between spawn and readiness. Releasing it only
// lets go of the two references; it terminates nothing.
struct LaunchingRuntime {
  ChildSlot child;
  StoppedFlag stopped;
  uint64_t generation = 0;
};

}  // namespace tolvo::runtime
