// The application on Windows while no desktop backend is built for it: the
// WebView2 backend, and the asset origin that app.cc serves for every backend,
// cannot be built here. What the runtime launcher needs is real: the
// application context, its paths, managed state and app-wide events, whose
// listeners run synchronously on the emitting thread. There are no windows,
// so no page ever listens. Everything else of app.h is left undefined, so
// that a use of it fails to link instead of doing nothing.

#include "platform/app.h"
#include "platform/app_registries.h"

namespace tolvo::platform {

struct AppCore {
  ApplicationContext context;
  StateRegistry states;
  EventListeners listeners;
};

std::expected<App, std::string> AppBuilder::build(std::unique_ptr<Backend> backend,
                                                  ApplicationContext context) {
  if (backend || !plugins_.empty() || invoke_ || setup_) {
    return std::unexpected(
        std::string("this Windows build has no desktop backend: no windows, plugins, commands or "
                    "setup"));
  }
  auto core = std::make_shared<AppCore>();
  core->context = std::move(context);
  return App(core);
}

const ApplicationContext& AppHandle::context() const { return core_->context; }
PathResolver AppHandle::path() const { return PathResolver{core_->context.config.identifier}; }

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  return core_->states.add(type, std::move(value));
}

std::shared_ptr<void> AppHandle::find_any(std::type_index type) const {
  return core_->states.find(type);
}

uint64_t AppHandle::listen(std::string event, EventHandler handler) const {
  return core_->listeners.add(std::move(event), std::move(handler));
}

void AppHandle::unlisten(uint64_t id) const { core_->listeners.remove(id); }

// No page can listen: there are no windows.
std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 const Json& payload) const {
  auto emitted = core_->listeners.emit(event, payload);
  if (!emitted) return std::unexpected(emitted.error());
  return {};
}

}  // namespace tolvo::platform
