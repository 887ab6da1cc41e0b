#pragma once

// Updates of the shell itself: the check at start-up and the install_update command.

#include <chrono>
#include <expected>
#include <string>

#include "platform/app.h"

namespace tolvo::shell {

// Bounds each request of the update check, not the download of the package.
inline constexpr auto UPDATE_TIMEOUT = std::chrono::seconds(3);

// An asynchronous task: started once by setup, never awaited. Fails silently until the download;
// a failed download or installation is shown in the failure dialog.
void check_for_update_on_startup(platform::AppHandle app);

// The command as the dispatcher hands it over (inside a task): takes its arguments from the call
// and answers it.
void install_update(platform::Invoke call);
// The command's body: success after the restart was requested or the user cancelled.
std::expected<void, std::string> install_update(const platform::WebviewWindow& webview,
                                                const platform::AppHandle& app);

// The dialogs, each blocking until answered; run them as blocking jobs. Throw
// platform::StateNotManaged when the dialogs plugin is not registered.
bool confirm_available_update(platform::AppHandle app, std::string version);
bool confirm_update_install(platform::AppHandle app, std::string version);
bool show_update_failure(platform::AppHandle app, std::string version, std::string failure);

}  // namespace tolvo::shell
