#pragma once

// The six IPC commands of the shell and their dispatcher.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_state.h"
#include "platform/app.h"

namespace tolvo::shell {

inline constexpr std::string_view DESKTOP_VERSION = "0.25.6";

struct BootstrapState {
  std::string desktop_version;
  std::string_view status;  // "ready", "starting" or "idle"
  std::optional<std::string> workspace;
  std::optional<std::string> error;
};

// The invoke handler: true when the call names one of the shell's commands.
bool dispatch_command(platform::Invoke& call);

std::expected<void, std::string> ensure_desktop_shell_caller(
    const platform::WebviewWindow& webview);
std::expected<BootstrapState, std::string> bootstrap_state(const platform::WebviewWindow& webview,
                                                           ApplicationState& state);
std::string serialize_bootstrap_state(const BootstrapState& state);
std::expected<void, std::string> restart_runtime(const platform::WebviewWindow& webview,
                                                 const platform::AppHandle& app);
std::expected<void, std::string> open_logs(const platform::WebviewWindow& webview,
                                           ApplicationState& state);

}  // namespace tolvo::shell
