// The application handle, the application and its builder, and the
// callbacks through which the backend reaches them.
#include "platform/app.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/app_core.h"
#include "platform/process_restart.h"

namespace tolvo::platform {

namespace {

// __cxa_demangle allocates its result with malloc, so it is released with free, which also accepts
// null. If demangling fails, the raw name is used.
std::string demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : name;
  std::free(text);
  return out;
}

}  // namespace

StateNotManaged::StateNotManaged(const std::string& type)
    : std::logic_error(state_not_managed_error(demangle(type.c_str()))) {}

std::string state_not_managed_error(std::string_view type) {
  return "state of type " + std::string(type) + " is not managed by the application";
}

// AppHandle ----------------------------------------------------------------

// The handle's context, paths, managed state and listeners are in
// app_registries.cc, which every build has.

std::filesystem::path AppHandle::executable_path() const { return core_->program; }
TaskRuntime& AppHandle::tasks() const { return core_->tasks; }

// Listeners run first, on the calling thread, and if that step fails no page gets the event.
// Delivery to pages then goes through the main thread, so a successful return from another thread
// means it was posted, not that pages have received it.
std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 const Json& payload) const {
  auto emitted = core_->listeners.emit(event, payload);
  if (!emitted) return std::unexpected(emitted.error());
  const std::string& text = *emitted;

  auto core = core_;
  std::string name(event);
  // The job may run after this call has returned, so it owns copies of the name and text and a
  // share of the core.
  if (!run_on_main_thread([core, name, text] { core->deliver_to_pages(name, text); })) {
    return std::unexpected(std::string(kLoopClosed));
  }
  return {};
}

std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
  // Only the main thread may ask the backend whether the window exists.
  auto exists = forward_to_main(*core_, label, [](Backend&, std::string_view) {
    return std::expected<bool, std::string>(true);
  });
  if (!exists) return std::nullopt;
  return WebviewWindow(core_, std::string(label));
}

// The flag is set before the exit is requested, so that App::run finds it once the loop has ended.
// If the loop no longer takes jobs, nothing would reach that check, and the process is restarted
// from here.
void AppHandle::restart() const {
  core_->restart = true;
  auto core = core_;
  if (!run_on_main_thread([core] { core->backend->exit(0); })) restart_process(core->program);
}

void AppHandle::exit(int code) const {
  auto core = core_;
  run_on_main_thread([core, code] { core->backend->exit(code); });
}

// On the main thread the job has finished by the time this returns. Elsewhere true means only that
// it was posted, and false that the backend did not take it.
bool AppHandle::run_on_main_thread(std::function<void()> job) const {
  if (core_->on_main()) {
    job();
    return true;
  }
  return core_->backend->post(std::move(job));
}

// Backend callbacks --------------------------------------------------------

namespace {

// The backend keeps these for as long as it lives, and the core owns the
// backend: they hold the core weakly so that an ended application is freed.
BackendCallbacks make_callbacks(const std::shared_ptr<AppCore>& owner) {
  BackendCallbacks cb;
  // Each callback locks the weak pointer for its own duration, so the core cannot be freed halfway
  // through a call.
  std::weak_ptr<AppCore> weak = owner;
  cb.started = [weak] {
    auto core = weak.lock();
    if (!core) return;
    // Recorded before anything else, because building windows and running setup below are
    // main-thread work, and run_on_main_thread relies on this id to run jobs at once.
    core->main_thread = std::this_thread::get_id();
    AppHandle handle(core);
    for (const auto& window : core->context.config.windows) {
      auto built = WebviewWindowBuilder(handle, window.label, window.url)
                       .title(window.title)
                       .inner_size(window.width, window.height)
                       .build();
      // A configured window that cannot be built is only logged; the remaining windows and the
      // setup hook still get their turn.
      if (!built) {
        std::fprintf(stderr, "failed to create window %s: %s\n", window.label.c_str(),
                     built.error().c_str());
      }
    }
    // Starts out as success, so an application without a setup hook goes straight on to Ready.
    std::expected<void, std::string> result;
    if (core->setup) {
      try {
        result = core->setup(handle);
      } catch (const std::exception& e) {
        // An exception from the hook, such as StateNotManaged, becomes an ordinary setup failure
        // instead of passing through the backend's loop.
        result = std::unexpected(std::string(e.what()));
      }
    }
    if (!result) {
      std::fprintf(stderr, "error while running the application: setup hook failed: %s\n",
                   result.error().c_str());
      std::fflush(stderr);
      // Set before exit is requested, so that the run_event callback drops the events that follow
      // and the run handler does not hear from an application that never became ready.
      core->setup_failed = true;
      core->backend->exit(101);
      return;
    }
    if (core->run_handler) core->run_handler(handle, RunEvent{RunEvent::Kind::Ready});
  };
  cb.run_event = [weak](const RunEvent& event) {
    auto core = weak.lock();
    if (!core || core->setup_failed) return;
    AppCore* c = core.get();
    if (event.kind == RunEvent::Kind::WindowEvent &&
        event.window_event == WindowEventKind::Destroyed) {
      // The window's records go before the handler runs, so a handler reacting to Destroyed
      // already finds it unregistered.
      c->page_listeners.erase(event.label);
      c->windows.erase(event.label);
    }
    if (c->run_handler) c->run_handler(AppHandle(core), event);
  };
  cb.ipc = [weak](std::string_view label, std::string command, Json args, IpcReply reply) {
    auto core = weak.lock();
    // The reply carries JSON text, so the message is dumped into a quoted JSON string.
    if (!core) return reply(false, Json(std::string(kLoopClosed)).dump());
    dispatch_ipc(core, label, std::move(command), std::move(args), std::move(reply));
  };
  cb.asset = [weak](std::string_view path) {
    auto core = weak.lock();
    if (!core) return AssetResponse{503, "text/plain", "the application has ended", {}};
    return serve_asset(core->context.assets, core->context.config.csp, path);
  };
  cb.page_load = [weak](std::string_view label, const PageLoad& load) {
    auto core = weak.lock();
    if (!core) return;
    AppCore* c = core.get();
    // A new page is replacing the old one, whose event listeners must not carry over to it. This
    // happens even when the window has no page-load hook.
    if (load.event == PageLoadEvent::Started) c->page_listeners.erase(std::string(label));
    auto found = c->windows.find(label);
    if (found == c->windows.end() || !found->second.on_page_load) return;
    WebviewWindow window(core, std::string(label));
    found->second.on_page_load(window, load);
  };
  cb.navigation = [weak](std::string_view label, const Url& url) {
    auto core = weak.lock();
    if (!core) return false;
    AppCore* c = core.get();
    auto found = c->windows.find(label);
    // Without a hook navigation is allowed; once the application has ended it is refused.
    if (found == c->windows.end() || !found->second.on_navigation) return true;
    return found->second.on_navigation(url);
  };
  cb.new_window = [weak](std::string_view label, const Url& url,
                         const NewWindowFeatures& features) {
    auto core = weak.lock();
    if (!core) return NewWindowResponse::Deny;
    AppCore* c = core.get();
    auto found = c->windows.find(label);
    if (found != c->windows.end() && found->second.on_new_window) {
      return found->second.on_new_window(url, features);
    }
    // Unlike navigation and downloads, a new window is denied unless a hook allows it.
    return NewWindowResponse::Deny;
  };
  cb.download = [weak](std::string_view label, DownloadEvent& event) {
    auto core = weak.lock();
    if (!core) return false;
    AppCore* c = core.get();
    auto found = c->windows.find(label);
    // Without a hook the download proceeds, and the event is left unchanged.
    if (found == c->windows.end() || !found->second.on_download) return true;
    WebviewWindow window(core, std::string(label));
    return found->second.on_download(window, event);
  };
  cb.second_instance = [weak](std::vector<std::string> args, std::string cwd) {
    auto core = weak.lock();
    if (!core) return;
    AppCore* c = core.get();
    if (c->second_instance) c->second_instance(AppHandle(core), std::move(args), std::move(cwd));
  };
  return cb;
}

}  // namespace

// App and builder ----------------------------------------------------------

const std::vector<std::string>& App::plugins() const { return core_->plugins; }

int App::run_until_exit(RunEventHandler handler) {
  // Stored before the loop starts, since the started callback already uses it to report Ready.
  core_->run_handler = std::move(handler);
  int code = core_->backend->run(make_callbacks(core_));
  // A default id stands for no thread, so after the loop this thread no longer counts as the main
  // one.
  core_->main_thread = std::thread::id{};
  return code;
}

bool App::restart_requested() const { return core_->restart; }

void App::run(RunEventHandler handler) {
  int code = run_until_exit(std::move(handler));
  // std::_Exit does not flush the C streams, so buffered output is written out here, before either
  // way of ending the process.
  std::fflush(stdout);
  std::fflush(stderr);
  // Reached only after the loop has ended, so exit handling is complete before the program starts
  // again.
  if (restart_requested()) restart_process(core_->program);
  // Tasks and blocking jobs may still run; they end with the process.
  std::_Exit(code);
}

AppBuilder& AppBuilder::plugin_single_instance(SecondInstanceHandler handler) {
  plugins_.push_back("single-instance");
  second_instance_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::plugin_dialogs() {
  plugins_.push_back("dialog");
  return *this;
}
AppBuilder& AppBuilder::plugin_opener(OpenerOptions options) {
  plugins_.push_back("opener");
  opener_ = options;
  return *this;
}
AppBuilder& AppBuilder::plugin_updater() {
  plugins_.push_back("updater");
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

// Fills the core, initialises the backend, then sets up plugins in registration order. A failure
// in the backend or in the single-instance claim returns an error and no App; the setup hook does
// not run here but when the loop starts.
std::expected<App, std::string> AppBuilder::build(std::unique_ptr<Backend> backend,
                                                  ApplicationContext context) {
  auto core = std::make_shared<AppCore>();
  core->context = std::move(context);
  core->backend = std::move(backend);
  core->plugins = plugins_;
  core->invoke = invoke_;
  core->setup = setup_;
  core->second_instance = second_instance_;
  core->opener = opener_;
  core->program = core->backend->executable_path();

  // The context was moved into the core above, so the core's copy is the one to pass.
  if (auto ready = core->backend->init(core->context); !ready) {
    return std::unexpected(ready.error());
  }
  AppHandle handle(core);
  for (const auto& plugin : plugins_) {
    if (plugin == "single-instance") {
      if (auto owned = core->backend->acquire_single_instance(core->context.config.identifier);
          !owned) {
        return std::unexpected(owned.error());
      }
    } else if (plugin == "dialog") {
      // Dialogs and Opener become managed state of the core that they point back to, which is why
      // they hold it weakly: a shared pointer would form a cycle and keep the core alive.
      handle.manage(std::make_shared<Dialogs>(handle));
    } else if (plugin == "opener") {
      core->has_opener = true;
      handle.manage(std::make_shared<Opener>(handle));
    }
  }
  return App(core);
}

}  // namespace tolvo::platform
