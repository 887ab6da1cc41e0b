#pragma once

// The window "main" reopens where the user left it: the saved geometry is
// applied at start, and saved on close, on exit and by the window-state thread.

#include <chrono>
#include <optional>

#include "main/settings.h"
#include "platform/app.h"

namespace tolvo::shell {

inline constexpr auto WINDOW_STATE_SAVE_INTERVAL = std::chrono::milliseconds(300);

void restore_window_state(const platform::WebviewWindow& window,
                          const std::optional<WindowState>& saved);
void save_main_window_state(const platform::AppHandle& app);
// The body of the window-state thread; never returns.
[[noreturn]] void run_window_state_saver(platform::AppHandle app);

}  // namespace tolvo::shell
