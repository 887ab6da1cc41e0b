// The application on Windows while no desktop backend is built for it: the
// WebView2 backend, and the asset origin that app.cc serves for every backend,
// cannot be built here. What the runtime launcher needs is real: the
// application context, its paths, managed state and app-wide events, whose
// listeners run synchronously on the emitting thread (app_registries.cc, as
// in every build). There are no windows, so no page ever listens. Everything
// else of app.h is left undefined, so that a use of it fails to link instead
// of doing nothing.

#include "platform/app.h"
#include "platform/app_core.h"

namespace tolvo::platform {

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

// No page can listen: there are no windows.
std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 const Json& payload) const {
  auto emitted = core_->listeners.emit(event, payload);
  if (!emitted) return std::unexpected(emitted.error());
  return {};
}

}  // namespace tolvo::platform
