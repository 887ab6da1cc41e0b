#include "main/workspace.h"

#include <cstdlib>
#include <system_error>

#include "main/settings.h"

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
  if (const char* value = std::getenv("VIZO_DEFAULT_WORKSPACE_DIR"); value && *value) {
    custom = fs::path(value);
  }
  auto home = app.path().home_dir();
  if (!home) return std::unexpected("Failed to resolve the home directory: " + home.error());
  return RuntimeWorkspace{custom ? *custom : *home / "Documents" / "TOLVO", true};
}

std::expected<void, std::string> create_default_workspace(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) {
    return std::unexpected("Failed to create the default workspace " + path.string() + ": " +
                           error.message());
  }
  return {};
}

void choose_workspace(platform::Invoke call) {
  call.resolver.reject("Choosing a workspace is not available in this build.");
}

std::optional<platform::FilePath> pick_workspace_folder(const platform::AppHandle& app) {
  return app.state<platform::Dialogs>().pick_folder(std::string(WORKSPACE_PICKER_TITLE));
}

}  // namespace tolvo::shell
