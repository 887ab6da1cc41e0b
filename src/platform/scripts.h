#pragma once

// Page scripts of the framework and its plugins, embedded from scripts/*.js.

#include <string_view>

namespace tolvo::platform::scripts {

// Creates window.__TOLVO__ with core.invoke and event.listen.
extern const std::string_view CORE_SCRIPT;
extern const std::string_view DIALOG_SCRIPT;
// Starts a window drag on a primary press on an element with data-tolvo-drag-region.
extern const std::string_view DRAG_REGIONS_SCRIPT;
extern const std::string_view OPENER_SCRIPT;
// Sends qualifying link clicks to the opener's open-URL command.
extern const std::string_view OPENER_LINKS_SCRIPT;
extern const std::string_view UPDATER_SCRIPT;

}  // namespace tolvo::platform::scripts
