/*
 * Settles which folder a run works in. resolve_workspace takes the first source that answers: an
 * environment variable, the saved workspace, then a default folder, and only the default sets the
 * flag in its result to true. choose_workspace checks the caller, shows the picker, restarts
 * nothing on cancel, and otherwise passes the folder to start_runtime before it answers the page.
 */
#include "main/workspace.h"

#include <cstdlib>
#include <system_error>

#include "main/commands.h"
#include "main/runs.h"
#include "main/settings.h"
#include "platform/text.h"

namespace tolvo::shell {

namespace fs = std::filesystem;

std::expected<RuntimeWorkspace, std::string> resolve_workspace(const platform::AppHandle& app) {
  if (const char* value = std::getenv("VIZO_DESKTOP_WORKSPACE")) {
    return RuntimeWorkspace{fs::path(value), false};
  }
  if (auto saved = saved_workspace(app.state<ApplicationState>().settings_store)) {
    return RuntimeWorkspace{std::move(*saved), false};
  }
  std::optional<fs::path> custom;
  // An empty value counts as unset here, so the result falls back to Documents/TOLVO under the
  // home directory.
  if (const char* value = std::getenv("VIZO_DEFAULT_WORKSPACE_DIR"); value && *value) {
    custom = fs::path(value);
  }
  auto home = app.path().home_dir();
  if (!home) return std::unexpected("Failed to resolve the home directory: " + home.error());
  return RuntimeWorkspace{custom ? *custom : *home / "Documents" / "TOLVO", true};
}

std::expected<void, std::string> create_default_workspace(const fs::path& path) {
  std::error_code error;
  // The error_code overload reports failure without throwing, and a directory that already exists
  // is not an error.
  fs::create_directories(path, error);
  if (error) {
    return std::unexpected("Failed to create the default workspace " + platform::path_text(path) +
                           ": " + error.message());
  }
  return {};
}

void choose_workspace(platform::Invoke call) {
  if (auto allowed = ensure_desktop_shell_caller(call.webview); !allowed) {
    call.resolver.reject(allowed.error());
    return;
  }
  platform::AppHandle app = call.app;
  // The picker blocks a thread of the blocking pool, not this task's worker.
  auto picked = app.tasks().spawn_blocking([app] { return pick_workspace_folder(app); }).join();
  if (!picked) {
    call.resolver.reject("Failed to show workspace picker: " + picked.error());
    return;
  }
  // Two layers are unwrapped: the outer one failed if the job did, while an empty inner one means
  // no folder was picked, which the page receives as null rather than as a rejection.
  if (!*picked) {
    call.resolver.resolve(nullptr);
    return;
  }
  auto path = (*picked)->to_local_path();
  if (!path) {
    call.resolver.reject("Failed to read selected workspace: " + path.error());
    return;
  }
  start_runtime(app, *path, false);
  call.resolver.resolve(platform::path_text(*path));
}

std::optional<platform::FilePath> pick_workspace_folder(const platform::AppHandle& app) {
  return app.state<platform::Dialogs>().pick_folder(std::string(WORKSPACE_PICKER_TITLE));
}

}  // namespace tolvo::shell
