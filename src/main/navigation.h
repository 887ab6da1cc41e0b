#pragma once

// What the main webview may show and download: the shell's own asset origin
// always, the ready runtime's loopback origin while one is allowed; new
// windows never (external links go to the system opener).

#include <expected>
#include <string>
#include <string_view>

#include "main/app_state.h"
#include "platform/app.h"
#include "platform/assets.h"
#include "platform/url.h"
#include "runtime/runtime_handle.h"

namespace tolvo::shell {

// The root of the asset origin in the form the running backend serves it.
inline constexpr std::string_view BOOTSTRAP_URL = platform::kAssetOrigin;

bool is_desktop_shell_url(const platform::Url& url);
bool is_external_link(const platform::Url& url);
bool is_navigation_allowed(const platform::Url& url, RuntimeOriginHolder& holder);
std::expected<platform::Url, std::string> validate_runtime_origin(const platform::Url& url);
platform::Url web_shell_url(const runtime::RuntimeHandle& handle);
std::expected<void, std::string> show_recovery_page(const platform::AppHandle& app);

// The page hooks of the window "main".
bool check_navigation(const platform::Url& url, RuntimeOriginHolder& holder);
platform::NewWindowResponse handle_new_window(const platform::AppHandle& app,
                                              const platform::Url& url,
                                              const platform::NewWindowFeatures& features);
bool check_download(platform::WebviewWindow& webview, platform::DownloadEvent& event);

}  // namespace tolvo::shell
