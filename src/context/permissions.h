#pragma once

// Which pages may call which commands: the shell's own page gets its six
// commands, events and window dragging; the Web Shell on the loopback
// runtime gets only zoom, the opener's open-URL command and dragging.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl.h"

namespace tolvo::context {

inline constexpr std::string_view BOOTSTRAP_CAPABILITY = "bootstrap";
inline constexpr std::string_view WEB_SHELL_CAPABILITY = "web-shell-external-url";
inline constexpr std::string_view WEB_SHELL_ORIGIN_PATTERN = "http://127.0.0.1:*";
inline constexpr std::string_view MAIN_WINDOW_PATTERN = "main";

// The six shell commands, each with an allow and a deny permission.
inline constexpr std::string_view SHELL_COMMANDS[] = {"bootstrap_state",  "change_zoom",
                                                      "choose_workspace", "install_update",
                                                      "open_logs",        "restart_runtime"};

platform::Manifest app_permission_manifest();
// The framework's and plugins' own manifests.
std::map<std::string, platform::Manifest, std::less<>> framework_manifests();
std::vector<platform::Capability> capabilities();
// The scope of the opener's open-URL grant.
platform::ResolvedScope opener_url_scope();

std::expected<platform::RuntimeAuthority, std::string> build_runtime_authority();

}  // namespace tolvo::context
