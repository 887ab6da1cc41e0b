#include "runtime/exit_watch.h"

#include <optional>
#include <system_error>
#include <thread>

#include "runtime/runtime_stopped.h"

namespace tolvo::runtime {
namespace {

// Under the slot's lock: the status once the main process has ended (or
// could not be polled), having killed and closed the group; absent while it
// runs or when somebody else has taken the child.
std::optional<std::string> collect_if_ended(ChildSlotState& slot, bool& slot_empty) {
  std::lock_guard guard(slot.lock);
  if (!slot.child) {
    slot_empty = true;
    return std::nullopt;
  }
  auto poll = try_wait_process_group(*slot.child);
  if (poll && !*poll) return std::nullopt;
  std::string status =
      poll ? exit_status_text(**poll) : "failed to inspect daemon: " + poll.error().text();
  ProcessGroupChild ended = std::move(*slot.child);
  slot.child.reset();
  (void)kill_process_group(ended);
  close_child_handles(ended.process);
  close_job_handles(ended);
  return status;
}

}  // namespace

std::expected<void, std::string> spawn_exit_watcher(platform::AppHandle app, uint64_t runtime_id,
                                                    ChildSlot child, StoppedFlag stopped) {
  try {
    std::thread(watch_runtime_exit, std::move(app), std::move(stopped), std::move(child),
                runtime_id)
        .detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("Failed to start the runtime exit watcher: ") +
                           error.what());
  }
  return {};
}

void watch_runtime_exit(platform::AppHandle app, StoppedFlag stopped, ChildSlot child,
                        uint64_t runtime_id) {
  for (;;) {
    std::this_thread::sleep_for(EXIT_WATCH_INTERVAL);
    if (stopped->load()) return;
    bool slot_empty = false;
    std::optional<std::string> status = collect_if_ended(*child, slot_empty);
    if (slot_empty) return;
    if (!status) continue;
    if (stopped->load()) return;
    (void)app.emit(RUNTIME_PROCESS_STOPPED_EVENT,
                   runtime_stopped_json(RuntimeStopped{runtime_id, std::move(*status)}));
    return;
  }
}

}  // namespace tolvo::runtime
