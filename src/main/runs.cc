/*
 * Runs at most one current runtime by numbering every start and stop with launch_generation.
 * start_runtime ends the previous run, takes a new number and hands open_workspace to a worker,
 * which validates, launches, navigates and finally installs the handle as ready. The child is
 * recorded in the launching slot first and in the ready slot later, so a stop can find it at
 * either stage. A worker whose number is no longer current stops its own child and stays silent.
 * Failures of the current run meet in show_run_failure.
 */
#include "main/runs.h"

#include <utility>

#include "main/navigation.h"
#include "main/settings.h"
#include "main/workspace.h"
#include "platform/text.h"
#include "runtime/child_slot.h"
#include "runtime/launch.h"
#include "runtime/runtime_stopped.h"
#include "runtime/workspace_validation.h"

namespace tolvo::shell {

namespace fs = std::filesystem;
using platform::AppHandle;

namespace {

// The shell stops a run itself: the flag first, so its exit watcher stays silent.
void stop_child(const runtime::ChildSlot& child, const runtime::StoppedFlag& stopped) {
  // The flag may be absent, in which case only the child is stopped.
  if (stopped) stopped->exchange(true);
  runtime::stop_runtime_child(child);
}

// What every failure of the current run shows: the origin is no longer
// allowed, the message is kept for the page and the window goes back to it.
void show_run_failure(const AppHandle& app, ApplicationState& state, const std::string& message) {
  {
    // Each lock has its own short block, so none is held while the window navigates; the
    // navigation hook locks the origin itself. The message is stored before the page is shown, so
    // that a snapshot requested by that page finds it.
    std::lock_guard lock(state.runtime_origin->mutex);
    state.runtime_origin->origin.reset();
  }
  {
    std::lock_guard lock(state.last_error_mutex);
    state.last_error = message;
  }
  (void)show_recovery_page(app);
  (void)app.emit(RUNTIME_FAILED_EVENT, platform::to_valid_utf8(message));
}

bool is_ready_runtime(ApplicationState& state, uint64_t runtime_id) {
  std::lock_guard lock(state.ready_runtime_mutex);
  return state.ready_runtime && state.ready_runtime->runtime_id == runtime_id;
}

// The ready runtime ended by itself: stop the run and show why.
void report_ready_runtime_stopped(const AppHandle& app, const std::string& status) {
  auto& state = app.state<ApplicationState>();
  // Also moves the generation on, so a launch still under way can neither install itself nor
  // replace this message with its own.
  stop_runtime(app);
  show_run_failure(app, state, "TOLVO Code stopped: " + status);
}

}  // namespace

// With launch_generation at 4, the stop makes it 5 and this start takes 6. A worker still holding
// 4 then fails each comparison and gives up.
void start_runtime(const AppHandle& app, fs::path path, bool is_default) {
  stop_runtime(app);
  auto& state = app.state<ApplicationState>();
  {
    std::lock_guard lock(state.current_workspace_mutex);
    // Recorded before validation, so a restart after a failed run tries the same folder again.
    state.current_workspace = RuntimeWorkspace{path, is_default};
  }
  uint64_t generation;
  {
    std::lock_guard lock(state.generation_mutex);
    // fetch_add returns the old value; adding 1 gives the number this run owns.
    generation = state.launch_generation.fetch_add(1) + 1;
    state.starting_generation.store(generation);
  }
  {
    std::lock_guard lock(state.last_error_mutex);
    state.last_error.reset();
  }
  (void)app.emit(RUNTIME_STARTING_EVENT, platform::path_text(path));
  // The launch blocks, so it goes to a blocking task that owns copies of its arguments. The path
  // is moved only here, after the event above has used it.
  app.tasks()
      .spawn_blocking([app, path = std::move(path), is_default, generation] {
        open_workspace(app, path, is_default, generation);
      })
      .detach();
}

// The generation moves on before either slot is emptied. Workers compare it under the slot's lock,
// so a worker either sees the change and backs out, or has already stored its runtime where the
// code below finds it.
void stop_runtime(const AppHandle& app) {
  auto& state = app.state<ApplicationState>();
  {
    std::lock_guard lock(state.generation_mutex);
    state.launch_generation.fetch_add(1);
    state.starting_generation.store(0);
  }

  std::optional<runtime::RuntimeHandle> ready;
  {
    std::lock_guard lock(state.ready_runtime_mutex);
    // Taken out under the lock but stopped after it is released, so other threads need not wait
    // for the child to end.
    ready = std::exchange(state.ready_runtime, std::nullopt);
  }
  if (ready) {
    stop_child(ready->child, ready->stopped);
    ready.reset();
  }

  std::optional<runtime::LaunchingRuntime> launching;
  {
    std::lock_guard lock(state.launching_runtime_mutex);
    launching = std::exchange(state.launching_runtime, std::nullopt);
  }
  if (launching) stop_child(launching->child, launching->stopped);
}

void stop_runtime_for_exit(const AppHandle& app) {
  auto& state = app.state<ApplicationState>();
  {
    std::lock_guard lock(state.launching_runtime_mutex);
    // A spawn holds this lock from check to record. It has therefore either finished, leaving a
    // record for the stop below, or will see the flag. The flag also blocks a start that takes a
    // fresh generation later, which the generation check alone would let through.
    state.exiting = true;
  }
  stop_runtime(app);
}

void open_workspace(AppHandle app, fs::path path, bool is_default, uint64_t generation) {
  auto& state = app.state<ApplicationState>();
  auto report = [&](const std::string& message) {
    report_runtime_failure(app, generation, message);
  };

  if (is_default) {
    if (auto created = create_default_workspace(path); !created) return report(created.error());
  }
  auto workspace = runtime::validate_workspace(path);
  if (!workspace) return report(workspace.error());
  // The validated path is saved before the launch, so it is remembered even if the runtime fails
  // to start. A failed save ends the run.
  if (auto saved = save_workspace(state.settings_store, *workspace); !saved) {
    return report(saved.error());
  }

  // Holds the lock across the check and the spawn, so no stop can slip between them and miss the
  // new child. False means nothing was attempted; true means spawn was called, even if it returned
  // no record.
  auto spawn_if_current = [&state, generation](const auto& spawn) {
    std::lock_guard lock(state.launching_runtime_mutex);
    if (state.exiting || state.launch_generation.load() != generation) return false;
    if (auto record = spawn()) state.launching_runtime = std::move(*record);
    return true;
  };
  runtime::LaunchContext launch{app, generation, spawn_if_current};
  auto launched = runtime::launch_runtime(*workspace, state.log_path, launch);
  if (!launched) {
    clear_launching_runtime(state, generation);
    return report(launched.error());
  }
  std::optional<runtime::RuntimeHandle> handle(std::move(*launched));
  // Ends a launch that will not be installed. Callers report only afterwards, so the child has
  // been told to stop before the failure is shown.
  auto give_up = [&] {
    stop_child(handle->child, handle->stopped);
    clear_launching_runtime(state, generation);
    handle.reset();
  };

  // No report here: the newer start or stop owns what the window shows.
  if (state.launch_generation.load() != generation) return give_up();

  auto origin = validate_runtime_origin(handle->url);
  if (!origin) {
    give_up();
    return report(origin.error());
  }
  {
    std::lock_guard lock(state.runtime_origin->mutex);
    // Has to precede the navigation below, because check_navigation refuses the runtime's URL
    // until its origin is in the holder.
    state.runtime_origin->origin = std::move(*origin);
  }

  auto window = app.get_webview_window(MAIN_WINDOW_LABEL);
  if (!window) {
    give_up();
    return report("Desktop window is unavailable.");
  }
  if (auto navigated = window->navigate(web_shell_url(*handle)); !navigated) {
    give_up();
    return report("Failed to authenticate and load Web Shell: " + navigated.error());
  }

  bool installed = false;
  std::optional<runtime::RuntimeStopped> exited;
  {
    std::lock_guard lock(state.ready_runtime_mutex);
    // Checked again under the ready lock, since a stop may have come during navigation. The id is
    // copied first because the handle is moved away.
    if (state.launch_generation.load() == generation) {
      uint64_t id = handle->runtime_id;
      // An older handle still in the slot is released here, stopping its group.
      state.ready_runtime = std::move(*handle);
      handle.reset();
      installed = true;
      // The runtime may have ended after its watcher started and before it
      // was installed; its notice found no ready runtime and waits here.
      if (state.unclaimed_stop && state.unclaimed_stop->runtime_id == id) {
        exited = std::exchange(state.unclaimed_stop, std::nullopt);
      }
    }
  }
  if (!installed) return give_up();

  // Cleared only after the ready slot is filled, so the child is in at least one slot throughout.
  clear_launching_runtime(state, generation);
  uint64_t expected = generation;
  // Succeeds only while this run is still the one starting. For generation 6 with 8 already
  // stored, the value stays 8 and no ready event is sent.
  if (state.starting_generation.compare_exchange_strong(expected, 0)) {
    (void)app.emit(RUNTIME_READY_EVENT, platform::path_text(*workspace));
  }
  // A stop or start that came since has taken the dead runtime out already,
  // and reporting now would end the newer run.
  if (exited && is_ready_runtime(state, exited->runtime_id)) {
    report_ready_runtime_stopped(app, exited->status);
  }
}

void report_runtime_failure(const AppHandle& app, uint64_t generation, const std::string& message) {
  auto& state = app.state<ApplicationState>();
  if (state.launch_generation.load() != generation) return;
  uint64_t expected = generation;
  // Compare and exchange instead of a plain store, because a start may arrive after the check
  // above and its number must survive.
  state.starting_generation.compare_exchange_strong(expected, 0);
  show_run_failure(app, state, message);
}

void clear_launching_runtime(ApplicationState& state, uint64_t generation) {
  std::lock_guard lock(state.launching_runtime_mutex);
  // The generation must match, or a late worker would drop the record of a newer launch and leave
  // that child out of a stop's reach.
  if (state.launching_runtime && state.launching_runtime->generation == generation) {
    state.launching_runtime.reset();
  }
}

void handle_runtime_process_stopped(const AppHandle& app, const platform::Event& event) {
  auto notice = runtime::read_runtime_stopped(event.payload);
  if (!notice) return;
  auto& state = app.state<ApplicationState>();
  {
    std::lock_guard lock(state.ready_runtime_mutex);
    // Matched by runtime id, so a late notice from an earlier runtime cannot end the current one.
    // There is one place for unclaimed notices, and a newer one replaces the older. The lock is
    // released before the report, which locks it again through stop_runtime.
    if (!state.ready_runtime || state.ready_runtime->runtime_id != notice->runtime_id) {
      // Kept for a run that is about to be installed; any other is ignored.
      state.unclaimed_stop = std::move(*notice);
      return;
    }
  }
  report_ready_runtime_stopped(app, notice->status);
}

}  // namespace tolvo::shell
