#include "main/runs.h"

#include "main/navigation.h"
#include "main/text.h"

namespace tolvo::shell {

void start_runtime(const platform::AppHandle& app, std::filesystem::path path, bool is_default) {
  stop_runtime(app);
  auto& state = app.state<ApplicationState>();
  {
    std::lock_guard lock(state.current_workspace_mutex);
    state.current_workspace = RuntimeWorkspace{path, is_default};
  }
  uint64_t generation = state.launch_generation.fetch_add(1) + 1;
  state.starting_generation = generation;
  {
    std::lock_guard lock(state.last_error_mutex);
    state.last_error.reset();
  }
  (void)app.emit(RUNTIME_STARTING_EVENT, lossy_path_text(path));
  app.tasks()
      .spawn_blocking([app, path = std::move(path), is_default, generation] {
        open_workspace(app, path, is_default, generation);
      })
      .detach();
}

void stop_runtime(const platform::AppHandle& app) {
  auto& state = app.state<ApplicationState>();
  state.launch_generation.fetch_add(1);
  state.starting_generation = 0;
}

void open_workspace(platform::AppHandle app, std::filesystem::path, bool, uint64_t generation) {
  report_runtime_failure(app, generation, "The runtime launcher is not available in this build.");
}

void report_runtime_failure(const platform::AppHandle& app, uint64_t generation,
                            const std::string& message) {
  auto& state = app.state<ApplicationState>();
  if (state.launch_generation.load() != generation) return;
  uint64_t expected = generation;
  state.starting_generation.compare_exchange_strong(expected, 0);
  {
    std::lock_guard lock(state.runtime_origin->mutex);
    state.runtime_origin->origin.reset();
  }
  {
    std::lock_guard lock(state.last_error_mutex);
    state.last_error = message;
  }
  (void)show_recovery_page(app);
  (void)app.emit(RUNTIME_FAILED_EVENT, message);
}

void clear_launching_runtime(ApplicationState& state, uint64_t generation) {
  std::lock_guard lock(state.launching_runtime_mutex);
  if (state.launching_runtime && state.launching_runtime->generation == generation) {
    state.launching_runtime.reset();
  }
}

void handle_runtime_process_stopped(const platform::AppHandle&, const platform::Event&) {}

}  // namespace tolvo::shell
