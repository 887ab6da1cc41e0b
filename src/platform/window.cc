// Webview windows, whose operations reach the backend on the main thread,
// and the builder that creates them.
#include "platform/app_core.h"
#include "platform/scripts.h"

namespace tolvo::platform {

// WebviewWindow ------------------------------------------------------------

WebviewWindow::WebviewWindow(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

AppHandle WebviewWindow::app_handle() const { return AppHandle(core_); }

// The operations from here to set_zoom keep no window state of their own. Each passes the label
// and a Backend member function to forward_to_main, so a WebviewWindow is just a name plus a share
// in the core, and copies of it address the same window.
std::expected<PhysicalPosition, std::string> WebviewWindow::outer_position() const {
  return forward_to_main(*core_, label_, &Backend::outer_position);
}
std::expected<PhysicalSize, std::string> WebviewWindow::inner_size() const {
  return forward_to_main(*core_, label_, &Backend::inner_size);
}
std::expected<bool, std::string> WebviewWindow::is_maximized() const {
  return forward_to_main(*core_, label_, &Backend::is_maximized);
}
std::expected<double, std::string> WebviewWindow::scale_factor() const {
  return forward_to_main(*core_, label_, &Backend::scale_factor);
}
// The two layers keep a failed call, which is the error, apart from a call that succeeded without
// a monitor, which is an empty optional.
std::expected<std::optional<Monitor>, std::string> WebviewWindow::monitor_from_point(
    double x, double y) const {
  return forward_to_main(*core_, label_, &Backend::monitor_from_point, x, y);
}
std::expected<Url, std::string> WebviewWindow::url() const {
  return forward_to_main(*core_, label_, &Backend::current_url);
}

// Takes physical pixels, while the builder's sizes are logical: at a scale factor of 1.5, a
// logical width of 800 is 1200 here. The setters can be const because they change the window and
// not this object.
std::expected<void, std::string> WebviewWindow::set_size(PhysicalSize size) const {
  return forward_to_main(*core_, label_, &Backend::set_inner_size, size);
}
std::expected<void, std::string> WebviewWindow::set_position(PhysicalPosition position) const {
  return forward_to_main(*core_, label_, &Backend::set_outer_position, position);
}
std::expected<void, std::string> WebviewWindow::center() const {
  return forward_to_main(*core_, label_, &Backend::center);
}
std::expected<void, std::string> WebviewWindow::maximize() const {
  return forward_to_main(*core_, label_, &Backend::maximize);
}
std::expected<void, std::string> WebviewWindow::unminimize() const {
  return forward_to_main(*core_, label_, &Backend::unminimize);
}
std::expected<void, std::string> WebviewWindow::show() const {
  return forward_to_main(*core_, label_, &Backend::show);
}
std::expected<void, std::string> WebviewWindow::set_focus() const {
  return forward_to_main(*core_, label_, &Backend::set_focus);
}
std::expected<void, std::string> WebviewWindow::close() const {
  return forward_to_main(*core_, label_, &Backend::close);
}
std::expected<void, std::string> WebviewWindow::navigate(const Url& url) const {
  return forward_to_main(*core_, label_, &Backend::navigate, url);
}
std::expected<void, std::string> WebviewWindow::set_zoom(double factor) const {
  return forward_to_main(*core_, label_, &Backend::set_zoom, factor);
}

// WebviewWindowBuilder -----------------------------------------------------

WebviewWindowBuilder::WebviewWindowBuilder(AppHandle app, std::string label, std::string page)
    : app_(std::move(app)) {
  config_.label = std::move(label);
  config_.page = std::move(page);
}

// Like the other setters, this only fills config_ and returns the builder for chaining; the
// backend sees nothing until build(). A second call replaces the earlier value.
WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
  config_.title = std::move(title);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(double width, double height) {
  config_.inner_size = {width, height};
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(double width, double height) {
  config_.min_inner_size = LogicalSize{width, height};
  return *this;
}
// Unlike the other setters this one accumulates: every call adds a script, and build_window passes
// them on in the order they were added.
WebviewWindowBuilder& WebviewWindowBuilder::initialization_script(std::string script) {
  config_.initialization_scripts.push_back(std::move(script));
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_page_load(
    std::function<void(WebviewWindow&, const PageLoad&)> hook) {
  config_.on_page_load = std::move(hook);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(std::function<bool(const Url&)> hook) {
  config_.on_navigation = std::move(hook);
  return *this;
}
// Deny is the sole value of NewWindowResponse, so a hook can act on the request, for instance by
// using the URL elsewhere, but cannot let the page have its window.
WebviewWindowBuilder& WebviewWindowBuilder::on_new_window(
    std::function<NewWindowResponse(const Url&, const NewWindowFeatures&)> hook) {
  config_.on_new_window = std::move(hook);
  return *this;
}
// One hook receives both kinds of event, so it has to look at the event's kind before it reads
// success, which has a meaning for Finished only.
WebviewWindowBuilder& WebviewWindowBuilder::on_download(
    std::function<bool(WebviewWindow&, DownloadEvent&)> hook) {
  config_.on_download = std::move(hook);
  return *this;
}

namespace {

// Checks the thread and the label, resolves the page, gathers the scripts, then registers the
// configuration and creates the window. Every failure before the registration leaves the core's
// window map as it was.
std::expected<WebviewWindow, std::string> build_window(const std::shared_ptr<AppCore>& core,
                                                       WebviewWindowBuilder::Config config) {
  // Refuses instead of forwarding, unlike the WebviewWindow operations. It comes first because the
  // code below reads and changes core->windows without taking a lock.
  if (!core->on_main()) return std::unexpected("windows are built on the main thread");
  // Both places are asked, so a label known to just one of them, the map or the backend, still
  // counts as taken.
  if (core->windows.contains(config.label) || core->backend->has_window(config.label)) {
    return std::unexpected("a window labelled " + config.label + " already exists");
  }
  Url origin = core->backend->asset_origin();
  // An absolute URL is used as it stands; anything that does not parse alone, such as
  // "index.html", is resolved against the asset origin. If both attempts fail, the error reported
  // is that of the second.
  auto url = Url::parse(config.page);
  if (!url) url = Url::parse(config.page, &origin);
  if (!url) return std::unexpected("invalid page URL " + config.page + ": " + url.error());

  WindowSpec spec{config.label, *url, config.title, config.inner_size, config.min_inner_size,
                  {},           {}};
  // Script order is fixed here: plugin scripts, drag regions, the opener's link script when
  // enabled, and last the window's own scripts, which may therefore rely on the earlier ones.
  // Without the global script object only the window's own are added.
  if (core->context.config.with_global_script_object) {
    for (auto script : core->context.plugin_scripts) spec.scripts.emplace_back(script);
    spec.scripts.emplace_back(scripts::DRAG_REGIONS_SCRIPT);
    if (core->has_opener && core->opener.link_click_script) {
      spec.scripts.emplace_back(scripts::OPENER_LINKS_SCRIPT);
    }
  }
  for (const auto& script : config.initialization_scripts) spec.scripts.push_back(script);
  // A width of zero means that there is no default icon. The spec gets a pointer into the core's
  // context, not a copy of the image.
  if (core->context.default_window_icon.width) spec.icon = &core->context.default_window_icon;

  // The label is copied first because config is moved into the map on the next line, while the
  // label is still needed for the rollback and the result.
  std::string label = config.label;
  core->windows.emplace(label, std::move(config));
  // The configuration, hooks included, is already in the map while the backend creates the window.
  // On failure the entry is erased again, otherwise the label would stay taken and a retry would
  // be refused.
  if (auto built = core->backend->create_window(spec); !built) {
    core->windows.erase(label);
    return std::unexpected(built.error());
  }
  return WebviewWindow(core, label);
}

}  // namespace

// Moves the configuration out, even when building then fails, so a builder serves for one build()
// only.
std::expected<WebviewWindow, std::string> WebviewWindowBuilder::build() {
  return build_window(app_.core(), std::move(config_));
}

}  // namespace tolvo::platform
