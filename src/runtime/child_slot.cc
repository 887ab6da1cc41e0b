/*
 * Creates the shared state of a run and ends its child: kill the group, reap the main process,
 * then close the handles, in that order because the first two steps still use them.
 */
#include "runtime/child_slot.h"

namespace tolvo::runtime {

ChildSlot make_child_slot(ProcessGroupChild child) {
  auto slot = std::make_shared<ChildSlotState>();
  slot->child = std::move(child);
  return slot;
}

StoppedFlag make_stopped_flag() { return std::make_shared<std::atomic<bool>>(false); }

void terminate_and_reap(ProcessGroupChild& child) {
  (void)kill_process_group(child);
  (void)wait_process_group(child);
}

void end_runtime_child(ProcessGroupChild& child) {
  terminate_and_reap(child);
  close_child_handles(child.process);
  close_job_handles(child);
}

void stop_runtime_child(const ChildSlot& slot) {
  if (!slot) return;
  std::optional<ProcessGroupChild> child;
  {
    std::lock_guard guard(slot->lock);
    // The exchange empties the slot, which a plain move would not, so of two concurrent callers
    // one gets the child and the other finds nothing.
    child = std::exchange(slot->child, std::nullopt);
  }
  if (child) end_runtime_child(*child);
}

}  // namespace tolvo::runtime
