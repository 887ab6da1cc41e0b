#include "main/zoom.h"

#include <algorithm>

namespace tolvo::shell {

double effective_zoom(std::optional<double> saved) {
  if (!saved) return DEFAULT_ZOOM;
  return std::min(MAX_ZOOM, std::max(MIN_ZOOM, *saved));
}

void apply_zoom_on_page_load(platform::WebviewWindow&, const platform::PageLoad&) {}

}  // namespace tolvo::shell
