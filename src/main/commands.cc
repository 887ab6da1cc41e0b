/*
 * Matches each IPC call by name, runs the command behind it and settles the call's resolver with
 * the outcome. Logs, zoom, snapshot and restart are answered before the dispatcher returns, while
 * updates and workspace choice take a copy of the call into a detached task. The snapshot, restart
 * and log commands first check that the calling page belongs to the shell's asset origin. State is
 * read one slot at a time, each under its own lock, so no command here holds two slot locks
 * together; only the settings lock nests inside another.
 */
#include "main/commands.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "main/navigation.h"
#include "main/runs.h"
#include "main/settings.h"
#include "main/updates.h"
#include "main/workspace.h"
#include "main/zoom.h"
#include "platform/text.h"

namespace tolvo::shell {

namespace fs = std::filesystem;
using platform::Invoke;
using platform::Json;

namespace {

// Answers a call with a command's result: null on success, the message otherwise.
void answer(Invoke& call, const std::expected<void, std::string>& result) {
  if (result) {
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject(result.error());
  }
}

// The managed ApplicationState, or the framework's refusal when it is not there yet.
ApplicationState* state_argument(Invoke& call) {
  // A null return means the call has been rejected already, so the caller has to leave without
  // answering it again.
  auto* state = call.app.try_state<ApplicationState>();
  if (!state) call.resolver.reject(platform::state_not_managed_error("ApplicationState"));
  return state;
}

// The snapshot as the page reads it; the keys in declaration order.
Json bootstrap_state_json(const BootstrapState& state) {
  // Absent values become null instead of being left out, so the page finds the same four keys in
  // each snapshot.
  Json json = Json::object();
  json["desktopVersion"] = state.desktop_version;
  json["status"] = state.status;
  json["workspace"] = state.workspace ? Json(*state.workspace) : Json(nullptr);
  json["error"] = state.error ? Json(platform::to_valid_utf8(*state.error)) : Json(nullptr);
  return json;
}

}  // namespace

// Returns true as soon as the name matches, even when the call ends in a rejection; false means
// the name is unknown and the resolver has not been touched.
bool dispatch_command(Invoke& call) {
  const std::string& name = call.command;
  if (name == "open_logs") {
    if (auto* state = state_argument(call)) answer(call, open_logs(call.webview, *state));
  } else if (name == "change_zoom") {
    auto* state = state_argument(call);
    if (!state) return true;
    // Presence is tested before the value is read, so a missing field gets its own message and
    // parse_zoom_action only judges values that were really sent.
    if (!call.args.contains("action")) {
      call.resolver.reject(
          platform::invalid_argument_error(name, "action", "missing field `action`"));
      return true;
    }
    auto action = parse_zoom_action(call.args["action"]);
    if (!action) {
      call.resolver.reject(platform::invalid_argument_error(name, "action", action.error()));
      return true;
    }
    answer(call, change_zoom(call.webview, *state, *action));
  } else if (name == "bootstrap_state") {
    auto* state = state_argument(call);
    if (!state) return true;
    auto snapshot = bootstrap_state(call.webview, *state);
    if (snapshot) {
      call.resolver.resolve(bootstrap_state_json(*snapshot));
    } else {
      call.resolver.reject(snapshot.error());
    }
  } else if (name == "restart_runtime") {
    // Success is answered once the new run is queued, not once it is ready; later progress and
    // failures reach the page as runtime events.
    answer(call, restart_runtime(call.webview, call.app));
  } else if (name == "install_update") {
    // The task runs after this function has returned and the caller's reference may be gone, so it
    // owns a copy of the call; mutable lets it move that copy on.
    call.app.tasks().spawn([call]() mutable { install_update(std::move(call)); }).detach();
  } else if (name == "choose_workspace") {
    call.app.tasks().spawn([call]() mutable { choose_workspace(std::move(call)); }).detach();
  } else {
    return false;
  }
  return true;
}

// Only the asset origin counts here. A page on the runtime's origin is refused even while
// is_navigation_allowed lets the window show it, and a URL that cannot be read is refused too.
std::expected<void, std::string> ensure_desktop_shell_caller(
    const platform::WebviewWindow& webview) {
  auto url = webview.url();
  if (!url) return std::unexpected("Failed to read calling webview URL: " + url.error());
  if (!is_desktop_shell_url(*url)) {
    return std::unexpected("This command is only available from the desktop shell.");
  }
  return {};
}

std::expected<BootstrapState, std::string> bootstrap_state(const platform::WebviewWindow& webview,
                                                           ApplicationState& state) {
  if (auto allowed = ensure_desktop_shell_caller(webview); !allowed) {
    return std::unexpected(allowed.error());
  }
  // Read before the ready slot on purpose. open_workspace fills that slot first and zeroes
  // starting_generation afterwards, so a 0 left by a finished start implies the handle is already
  // visible below. In the reverse order a run completing between the two reads would look idle.
  uint64_t starting = state.starting_generation.load();
  bool ready;
  {
    std::lock_guard lock(state.ready_runtime_mutex);
    ready = state.ready_runtime.has_value();
  }
  std::optional<fs::path> workspace;
  {
    std::lock_guard lock(state.current_workspace_mutex);
    if (state.current_workspace) {
      workspace = state.current_workspace->path;
    } else {
      // With no run requested yet, the page is shown the folder remembered on disk. The settings
      // lock is taken inside the workspace lock, which fits its rule of being innermost.
      workspace = saved_workspace(state.settings_store);  // settings lock inside
    }
  }
  std::optional<std::string> error;
  {
    std::lock_guard lock(state.last_error_mutex);
    error = state.last_error;
  }
  // Ready wins, because for a moment after installation both hold: a filled slot with generation 6
  // still starting gives "ready", an empty slot with 6 gives "starting", and an empty slot with 0
  // gives "idle".
  std::string_view status = ready ? "ready" : starting != 0 ? "starting" : "idle";
  return BootstrapState{std::string(DESKTOP_VERSION), status,
                        workspace ? std::optional(platform::path_text(*workspace)) : std::nullopt,
                        std::move(error)};
}

std::string serialize_bootstrap_state(const BootstrapState& state) {
  return bootstrap_state_json(state).dump();
}

std::expected<void, std::string> restart_runtime(const platform::WebviewWindow& webview,
                                                 const platform::AppHandle& app) {
  if (auto allowed = ensure_desktop_shell_caller(webview); !allowed) {
    return std::unexpected(allowed.error());
  }
  auto& state = app.state<ApplicationState>();
  std::optional<RuntimeWorkspace> workspace;
  {
    std::lock_guard lock(state.current_workspace_mutex);
    // Copied out so the lock is released before start_runtime, which locks the same non-recursive
    // mutex to record the workspace and would otherwise deadlock.
    workspace = state.current_workspace;
  }
  if (!workspace) {
    auto resolved = resolve_workspace(app);
    if (!resolved) return std::unexpected(resolved.error());
    workspace = std::move(*resolved);
  }
  // is_default travels with the path, so a default folder deleted since the last run is created
  // again.
  start_runtime(app, workspace->path, workspace->is_default);
  return {};
}

std::expected<void, std::string> open_logs(const platform::WebviewWindow& webview,
                                           ApplicationState& state) {
  if (auto allowed = ensure_desktop_shell_caller(webview); !allowed) {
    return std::unexpected(allowed.error());
  }
  const fs::path& log_path = state.log_path;
  std::error_code error;
  // A bare file name has no parent to create. An existing directory is not an error for
  // create_directories.
  if (log_path.has_parent_path()) {
    fs::create_directories(log_path.parent_path(), error);
    if (error) return std::unexpected("Failed to create desktop log directory: " + error.message());
  }
  auto metadata = fs::status(log_path, error);
  if (error || !fs::exists(metadata)) {
    // Streams report failure without a code of their own, so errno is cleared first and read
    // afterwards. If it is still 0, EIO stands in and the message never reads as success. Opening
    // with trunc would empty a log, which is why a file whose status reads normally skips this
    // branch.
    errno = 0;
    std::ofstream empty(log_path, std::ios::binary | std::ios::trunc);
    if (!empty) {
      std::error_code last(errno != 0 ? errno : EIO, std::generic_category());
      return std::unexpected("Failed to create desktop log: " + last.message());
    }
  }
  auto* opener = webview.app_handle().try_state<platform::Opener>();
  if (!opener) return std::unexpected("Failed to open desktop logs: no system opener");
  if (auto opened = opener->open_path(log_path); !opened) {
    return std::unexpected("Failed to open desktop logs: " + opened.error());
  }
  return {};
}

}  // namespace tolvo::shell
