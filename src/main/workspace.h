#pragma once

// Where a run's workspace comes from: the environment, the last saved
// workspace, or the default folder; and the folder the user picks.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_state.h"
#include "platform/app.h"

namespace tolvo::shell {

inline constexpr std::string_view WORKSPACE_PICKER_TITLE = "Choose a TOLVO Code workspace";

std::expected<RuntimeWorkspace, std::string> resolve_workspace(const platform::AppHandle& app);
std::expected<void, std::string> create_default_workspace(const std::filesystem::path& path);
// The command, run as a task; answers the call itself.
void choose_workspace(platform::Invoke call);
std::optional<platform::FilePath> pick_workspace_folder(const platform::AppHandle& app);

}  // namespace tolvo::shell
