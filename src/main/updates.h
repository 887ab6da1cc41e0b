#pragma once

// Updates of the shell itself: the check at start-up and the install_update command.

#include <chrono>

#include "platform/app.h"

namespace tolvo::shell {

inline constexpr auto UPDATE_TIMEOUT = std::chrono::seconds(3);

// An asynchronous task: started once by setup, never awaited.
void check_for_update_on_startup(platform::AppHandle app);
// The command, run as a task; answers the call itself.
void install_update(platform::Invoke call);

}  // namespace tolvo::shell
