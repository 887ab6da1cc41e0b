#pragma once

// Zoom of every page in the main webview: the initialization script that
// turns key and wheel gestures into change_zoom calls, the command itself and
// the page-load hook that reapplies the saved factor.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_state.h"
#include "platform/app.h"

namespace tolvo::shell {

inline constexpr double MIN_ZOOM = 0.5;
inline constexpr double MAX_ZOOM = 3.0;
inline constexpr double DEFAULT_ZOOM = 1.0;
inline constexpr double ZOOM_STEP = 0.1;

enum class ZoomAction { In, Out, Reset };

// The initialization script, compiled in from zoom_script.js.
extern const std::string_view ZOOM_SCRIPT;

std::expected<ZoomAction, std::string> zoom_action_from_name(std::string_view name);
// Reads the call's `action` value as a ZoomAction.
std::expected<ZoomAction, std::string> parse_zoom_action(const platform::Json& value);

// The saved factor clamped to [MIN_ZOOM, MAX_ZOOM], or DEFAULT_ZOOM when none is saved.
double effective_zoom(std::optional<double> saved);
// The factor after `action`, from the effective zoom `current`.
double next_zoom(double current, ZoomAction action);

std::expected<void, std::string> change_zoom(const platform::WebviewWindow& webview,
                                             ApplicationState& state, ZoomAction action);
void apply_zoom_on_page_load(platform::WebviewWindow& webview, const platform::PageLoad& event);

}  // namespace tolvo::shell
