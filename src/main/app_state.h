#pragma once

// ApplicationState: the one record of the shell that every command, hook,
// listener and thread reaches through the application handle. Each slot has
// a lock of its own; the counters and the dirty flag are atomics.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "main/settings.h"
#include "platform/url.h"
#include "runtime/runtime_handle.h"
#include "runtime/runtime_stopped.h"

namespace tolvo::shell {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_TITLE = "TOLVO Code";
inline constexpr std::string_view LOG_FILE_NAME = "desktop-runtime.log";
inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;

// A workspace chosen for a run: the folder as requested, before validation.
struct RuntimeWorkspace {
  std::filesystem::path path;
  bool is_default = false;  // the automatic default folder, created when missing
};

// The allowed origin of the Web Shell, shared with the navigation hook.
struct RuntimeOriginHolder {
  std::mutex mutex;
  std::optional<platform::Url> origin;
};

struct ApplicationState {
  SettingsStore settings_store;
  std::filesystem::path log_path;  // never changes
  std::shared_ptr<RuntimeOriginHolder> runtime_origin;

  std::mutex ready_runtime_mutex;
  std::optional<runtime::RuntimeHandle> ready_runtime;
  // The last stop notice that matched no ready runtime, guarded by the same
  // lock: a runtime can end between its watcher's start and its installation.
  std::optional<runtime::RuntimeStopped> unclaimed_stop;

  std::mutex launching_runtime_mutex;
  std::optional<runtime::LaunchingRuntime> launching_runtime;
  // Set, under the same lock, by the exit's stop: no launch starts a runtime
  // after it, so none can outlive the shell's exit.
  bool exiting = false;

  std::mutex last_error_mutex;
  std::optional<std::string> last_error;

  std::mutex current_workspace_mutex;
  std::optional<RuntimeWorkspace> current_workspace;

  // A start moves launch_generation on and stores it as starting_generation,
  // a stop moves it on and stores 0: each pair is one step under this lock,
  // so no start or stop lands between the two halves of another. Readers
  // load the atomics without it.
  std::mutex generation_mutex;
  std::atomic<uint64_t> launch_generation{0};
  std::atomic<uint64_t> starting_generation{0};  // 0: no start in progress
  std::atomic<bool> settings_dirty{false};

  ApplicationState(SettingsStore store, std::filesystem::path log,
                   std::shared_ptr<RuntimeOriginHolder> origin)
      : settings_store(std::move(store)),
        log_path(std::move(log)),
        runtime_origin(std::move(origin)) {}
};

}  // namespace tolvo::shell
