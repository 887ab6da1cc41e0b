#include "main/zoom.h"

#include <algorithm>
#include <cmath>

namespace tolvo::shell {

double effective_zoom(std::optional<double> saved) {
  if (!saved) return DEFAULT_ZOOM;
  return std::min(MAX_ZOOM, std::max(MIN_ZOOM, *saved));
}

std::expected<ZoomAction, std::string> zoom_action_from_name(std::string_view name) {
  if (name == "in") return ZoomAction::In;
  if (name == "out") return ZoomAction::Out;
  if (name == "reset") return ZoomAction::Reset;
  return std::unexpected("unknown variant `" + std::string(name) +
                         "`, expected one of `in`, `out`, `reset`");
}

std::expected<ZoomAction, std::string> parse_zoom_action(const platform::Json& value) {
  if (!value.is_string()) return std::unexpected("invalid type: expected enum ZoomAction");
  return zoom_action_from_name(value.get<std::string>());
}

std::expected<void, std::string> change_zoom(const platform::WebviewWindow&, ApplicationState&,
                                             ZoomAction) {
  return std::unexpected("Failed to set zoom: not available in this build");
}

void apply_zoom_on_page_load(platform::WebviewWindow&, const platform::PageLoad&) {}

}  // namespace tolvo::shell
