#include "platform/app.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/app_registries.h"
#include "platform/process_restart.h"
#include "platform/scripts.h"

namespace tolvo::platform {

namespace {

constexpr std::string_view kLoopClosed = "the event loop is no longer running";

std::string demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : name;
  std::free(text);
  return out;
}

std::string window_missing(std::string_view label) {
  return "the window " + std::string(label) + " does not exist";
}

// Runs `start` on the main thread and waits for the answer it hands on;
// nothing once the loop has ended, since dropping the job or its answer
// releases the wait.
template <class T>
std::optional<T> wait_for_main(Backend& backend,
                               std::function<void(std::function<void(T)>)> start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // Only the job and the answer hold the promise, or the wait could not end.
  bool posted = backend.post([promise = std::move(promise), start = std::move(start)] {
    start([promise](T value) { promise->set_value(std::move(value)); });
  });
  if (!posted) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace

StateNotManaged::StateNotManaged(const std::string& type)
    : std::logic_error(state_not_managed_error(demangle(type.c_str()))) {}

std::string state_not_managed_error(std::string_view type) {
  return "state of type " + std::string(type) + " is not managed by the application";
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string command_not_found_error(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

struct PageListener {
  std::string event;
  uint64_t handler;
};

struct AppCore {
  ApplicationContext context;
  std::unique_ptr<Backend> backend;
  std::vector<std::string> plugins;
  InvokeHandler invoke;
  SetupHook setup;
  SecondInstanceHandler second_instance;
  OpenerOptions opener;
  bool has_opener = false;
  RunEventHandler run_handler;
  TaskRuntime tasks;
  // Named once, before an update can replace the file it names.
  std::filesystem::path program;

  StateRegistry states;
  EventListeners listeners;

  // Main thread only.
  std::map<std::string, WebviewWindowBuilder::Config, std::less<>> windows;
  std::map<std::string, std::vector<PageListener>, std::less<>> page_listeners;
  bool setup_failed = false;

  std::atomic<std::thread::id> main_thread{};
  std::atomic<bool> restart{false};

  bool on_main() const { return std::this_thread::get_id() == main_thread.load(); }

  // A query waits for the main thread's answer.
  template <class T>
  std::expected<T, std::string> query(std::string_view label,
                                      std::function<std::expected<T, std::string>()> fn) {
    auto guarded = [this, label = std::string(label),
                    fn = std::move(fn)]() -> std::expected<T, std::string> {
      if (!backend->has_window(label)) return std::unexpected(window_missing(label));
      return fn();
    };
    if (on_main()) return guarded();
    auto answer = wait_for_main<std::expected<T, std::string>>(
        *backend, [guarded](auto reply) { reply(guarded()); });
    if (!answer) return std::unexpected(std::string(kLoopClosed));
    return std::move(*answer);
  }

  // A request returns once it is posted; run on the main thread it reports its own result.
  std::expected<void, std::string> request(std::string_view label,
                                           std::function<std::expected<void, std::string>()> fn) {
    if (on_main()) {
      if (!backend->has_window(label)) return std::unexpected(window_missing(label));
      return fn();
    }
    bool posted = backend->post([this, label = std::string(label), fn = std::move(fn)] {
      if (backend->has_window(label)) (void)fn();
    });
    if (!posted) return std::unexpected(std::string(kLoopClosed));
    return {};
  }

  void deliver_to_pages(const std::string& event, const std::string& payload) {
    for (const auto& [label, listeners] : page_listeners) {
      for (const auto& listener : listeners) {
        if (listener.event == event) backend->emit_to_page(label, event, listener.handler, payload);
      }
    }
  }
};

// WebviewWindow ------------------------------------------------------------

WebviewWindow::WebviewWindow(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

AppHandle WebviewWindow::app_handle() const { return AppHandle(core_); }

#define TOLVO_QUERY(T, call) \
  core_->query<T>(label_, [core = core_.get(), label = label_] { return core->backend->call; })
#define TOLVO_REQUEST(call) \
  core_->request(label_, [core = core_.get(), label = label_] { return core->backend->call; })

std::expected<PhysicalPosition, std::string> WebviewWindow::outer_position() const {
  return TOLVO_QUERY(PhysicalPosition, outer_position(label));
}
std::expected<PhysicalSize, std::string> WebviewWindow::inner_size() const {
  return TOLVO_QUERY(PhysicalSize, inner_size(label));
}
std::expected<bool, std::string> WebviewWindow::is_maximized() const {
  return TOLVO_QUERY(bool, is_maximized(label));
}
std::expected<double, std::string> WebviewWindow::scale_factor() const {
  return TOLVO_QUERY(double, scale_factor(label));
}
std::expected<std::optional<Monitor>, std::string> WebviewWindow::monitor_from_point(
    double x, double y) const {
  return core_->query<std::optional<Monitor>>(label_, [core = core_.get(), label = label_, x, y] {
    return core->backend->monitor_from_point(label, x, y);
  });
}
std::expected<Url, std::string> WebviewWindow::url() const {
  return TOLVO_QUERY(Url, current_url(label));
}

std::expected<void, std::string> WebviewWindow::set_size(PhysicalSize size) const {
  return core_->request(label_, [core = core_.get(), label = label_, size] {
    return core->backend->set_inner_size(label, size);
  });
}
std::expected<void, std::string> WebviewWindow::set_position(PhysicalPosition position) const {
  return core_->request(label_, [core = core_.get(), label = label_, position] {
    return core->backend->set_outer_position(label, position);
  });
}
std::expected<void, std::string> WebviewWindow::center() const {
  return TOLVO_REQUEST(center(label));
}
std::expected<void, std::string> WebviewWindow::maximize() const {
  return TOLVO_REQUEST(maximize(label));
}
std::expected<void, std::string> WebviewWindow::unminimize() const {
  return TOLVO_REQUEST(unminimize(label));
}
std::expected<void, std::string> WebviewWindow::show() const { return TOLVO_REQUEST(show(label)); }
std::expected<void, std::string> WebviewWindow::set_focus() const {
  return TOLVO_REQUEST(set_focus(label));
}
std::expected<void, std::string> WebviewWindow::close() const {
  return TOLVO_REQUEST(close(label));
}
std::expected<void, std::string> WebviewWindow::navigate(const Url& url) const {
  return core_->request(label_, [core = core_.get(), label = label_, url] {
    return core->backend->navigate(label, url);
  });
}
std::expected<void, std::string> WebviewWindow::set_zoom(double factor) const {
  return core_->request(label_, [core = core_.get(), label = label_, factor] {
    return core->backend->set_zoom(label, factor);
  });
}

#undef TOLVO_QUERY
#undef TOLVO_REQUEST

// InvokeResolver -----------------------------------------------------------

struct InvokeResolver::State {
  std::mutex mutex;
  bool answered = false;
  IpcReply reply;

  // A call dropped without an answer (its task failed before answering)
  // still settles the page's promise.
  ~State() {
    if (!answered && reply) reply(false, Json("the command ended without an answer").dump());
  }
};

InvokeResolver::InvokeResolver(IpcReply reply) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
}

namespace {
void answer(const std::shared_ptr<InvokeResolver::State>& state, bool ok, const Json& value);
}

void InvokeResolver::resolve(const Json& value) const { answer(state_, true, value); }
void InvokeResolver::reject(const Json& value) const { answer(state_, false, value); }

bool InvokeResolver::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

namespace {
void answer(const std::shared_ptr<InvokeResolver::State>& state, bool ok, const Json& value) {
  IpcReply reply;
  {
    std::lock_guard lock(state->mutex);
    if (state->answered) return;
    state->answered = true;
    reply = std::move(state->reply);
  }
  std::string text;
  try {
    // Text that is not UTF-8 (a path, the operating system's words) is shown
    // with replacement characters rather than lost.
    text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception& e) {
    ok = false;
    text = Json(std::string("failed to serialize the command's answer: ") + e.what()).dump();
  }
  if (reply) reply(ok, std::move(text));
}
}  // namespace

// AppHandle ----------------------------------------------------------------

std::filesystem::path Backend::executable_path() const {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe;
}

const ApplicationContext& AppHandle::context() const { return core_->context; }
std::filesystem::path AppHandle::executable_path() const { return core_->program; }
PathResolver AppHandle::path() const { return PathResolver{core_->context.config.identifier}; }
TaskRuntime& AppHandle::tasks() const { return core_->tasks; }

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

std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 const Json& payload) const {
  auto emitted = core_->listeners.emit(event, payload);
  if (!emitted) return std::unexpected(emitted.error());
  const std::string& text = *emitted;

  auto core = core_;
  std::string name(event);
  if (!run_on_main_thread([core, name, text] { core->deliver_to_pages(name, text); })) {
    return std::unexpected(std::string(kLoopClosed));
  }
  return {};
}

std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
  auto exists = core_->query<bool>(label, [] { return std::expected<bool, std::string>(true); });
  if (!exists) return std::nullopt;
  return WebviewWindow(core_, std::string(label));
}

void AppHandle::restart() const {
  core_->restart = true;
  auto core = core_;
  if (!run_on_main_thread([core] { core->backend->exit(0); })) restart_process(core->program);
}

void AppHandle::exit(int code) const {
  auto core = core_;
  run_on_main_thread([core, code] { core->backend->exit(code); });
}

bool AppHandle::on_main_thread() const { return core_->on_main(); }

bool AppHandle::run_on_main_thread(std::function<void()> job) const {
  if (core_->on_main()) {
    job();
    return true;
  }
  return core_->backend->post(std::move(job));
}

// WebviewWindowBuilder -----------------------------------------------------

WebviewWindowBuilder::WebviewWindowBuilder(AppHandle app, std::string label, std::string page)
    : app_(std::move(app)) {
  config_.label = std::move(label);
  config_.page = std::move(page);
}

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
WebviewWindowBuilder& WebviewWindowBuilder::on_new_window(
    std::function<NewWindowResponse(const Url&, const NewWindowFeatures&)> hook) {
  config_.on_new_window = std::move(hook);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_download(
    std::function<bool(WebviewWindow&, DownloadEvent&)> hook) {
  config_.on_download = std::move(hook);
  return *this;
}

namespace {

std::expected<WebviewWindow, std::string> build_window(const std::shared_ptr<AppCore>& core,
                                                       WebviewWindowBuilder::Config config) {
  if (!core->on_main()) return std::unexpected("windows are built on the main thread");
  if (core->windows.contains(config.label) || core->backend->has_window(config.label)) {
    return std::unexpected("a window labelled " + config.label + " already exists");
  }
  Url origin = core->backend->asset_origin();
  auto url = Url::parse(config.page);
  if (!url) url = Url::parse(config.page, &origin);
  if (!url) return std::unexpected("invalid page URL " + config.page + ": " + url.error());

  WindowSpec spec{config.label, *url, config.title, config.inner_size, config.min_inner_size,
                  {},           {}};
  if (core->context.config.with_global_script_object) {
    for (auto script : core->context.plugin_scripts) spec.scripts.emplace_back(script);
    spec.scripts.emplace_back(scripts::DRAG_REGIONS_SCRIPT);
    if (core->has_opener && core->opener.link_click_script) {
      spec.scripts.emplace_back(scripts::OPENER_LINKS_SCRIPT);
    }
  }
  for (const auto& script : config.initialization_scripts) spec.scripts.push_back(script);
  if (core->context.default_window_icon.width) spec.icon = &core->context.default_window_icon;

  std::string label = config.label;
  core->windows.emplace(label, std::move(config));
  if (auto built = core->backend->create_window(spec); !built) {
    core->windows.erase(label);
    return std::unexpected(built.error());
  }
  return WebviewWindow(core, label);
}

}  // namespace

std::expected<WebviewWindow, std::string> WebviewWindowBuilder::build() {
  return build_window(app_.core(), std::move(config_));
}

// Dialogs and opener -------------------------------------------------------

Dialogs::Dialogs(const AppHandle& app) : core_(app.core()) {}
Opener::Opener(const AppHandle& app) : core_(app.core()) {}

bool Dialogs::show_message(const MessageDialog& dialog) const {
  auto core = core_.lock();
  if (!core || core->on_main()) return false;  // would wait on the thread that must answer
  return wait_for_main<bool>(*core->backend,
                             [core, dialog](auto reply) {
                               core->backend->show_message_dialog(dialog, std::move(reply));
                             })
      .value_or(false);
}

std::optional<FilePath> Dialogs::pick_folder(std::string title) const {
  auto core = core_.lock();
  if (!core || core->on_main()) return std::nullopt;
  return wait_for_main<std::optional<FilePath>>(*core->backend,
                                                [core, title = std::move(title)](auto reply) {
                                                  core->backend->pick_folder(title,
                                                                             std::move(reply));
                                                })
      .value_or(std::nullopt);
}

namespace {

std::expected<void, std::string> open_target(const std::shared_ptr<AppCore>& core,
                                             std::string target) {
  if (core->on_main()) return core->backend->open_with_default_handler(target);
  auto opened = wait_for_main<std::expected<void, std::string>>(
      *core->backend,
      [core, target](auto reply) { reply(core->backend->open_with_default_handler(target)); });
  if (!opened) return std::unexpected(std::string(kLoopClosed));
  return *opened;
}

}  // namespace

std::expected<void, std::string> Opener::open_url(std::string_view url) const {
  auto parsed = Url::parse(url);
  if (!parsed) return std::unexpected("invalid URL " + std::string(url) + ": " + parsed.error());
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(kLoopClosed));
  return open_target(core, parsed->href());
}

std::expected<void, std::string> Opener::open_path(const std::filesystem::path& path) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(kLoopClosed));
  return open_target(core, path.string());
}

std::expected<std::filesystem::path, std::string> FilePath::to_local_path() const {
  if (auto* path = std::get_if<std::filesystem::path>(&value)) return *path;
  const Url& url = std::get<Url>(value);
  auto host = url.host();
  if (url.scheme() != "file" || (host && !host->empty() && *host != "localhost")) {
    return std::unexpected("the URL " + url.href() + " does not name a local file");
  }
  std::string decoded;
  std::string_view path = url.path();
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      decoded += char(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  if (decoded.find('\0') != std::string::npos) {
    return std::unexpected("the URL " + url.href() + " holds a NUL byte");
  }
  return std::filesystem::path(decoded);
}

// Command calls ------------------------------------------------------------

namespace {

// Whether `call` is one of the framework's own commands, which it then answers.
bool handle_builtin(AppCore& core, std::string_view label, Invoke& call) {
  const std::string& name = call.command;
  const Json& args = call.args;
  if (name == "event.listen") {
    if (!args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
        !args["handler"].is_number_unsigned()) {
      call.resolver.reject(
          invalid_argument_error(name, "event", "expected an event name and a handler id"));
      return true;
    }
    uint64_t handler = args["handler"].get<uint64_t>();
    core.page_listeners[std::string(label)].push_back({args["event"].get<std::string>(), handler});
    call.resolver.resolve(handler);
  } else if (name == "event.unlisten") {
    if (!args.contains("handler") || !args["handler"].is_number_unsigned()) {
      call.resolver.reject(invalid_argument_error(name, "handler", "expected a handler id"));
      return true;
    }
    uint64_t handler = args["handler"].get<uint64_t>();
    std::erase_if(core.page_listeners[std::string(label)],
                  [handler](const PageListener& l) { return l.handler == handler; });
    call.resolver.resolve(nullptr);
  } else if (name == "window.start_dragging") {
    if (auto dragged = core.backend->start_dragging(label); !dragged) {
      call.resolver.reject(dragged.error());
    } else {
      call.resolver.resolve(nullptr);
    }
  } else if (name == "opener.open_url") {
    if (!core.has_opener) {
      call.resolver.reject(command_not_found_error(name));
      return true;
    }
    if (!args.contains("url") || !args["url"].is_string()) {
      call.resolver.reject(invalid_argument_error(name, "url", "expected a string"));
      return true;
    }
    std::string text = args["url"].get<std::string>();
    auto url = Url::parse(text);
    if (!url) {
      call.resolver.reject(invalid_argument_error(name, "url", url.error()));
      return true;
    }
    // The scope judges the URL as it will be opened, not as the page spelled it.
    auto matches = [&](const std::vector<Json>& entries) {
      for (const auto& entry : entries) {
        if (entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
            glob_match(entry["url"].get<std::string>(), url->href())) {
          return true;
        }
      }
      return false;
    };
    bool allowed = call.scope && matches(call.scope->allow) && !matches(call.scope->deny);
    if (!allowed) {
      call.resolver.reject("the opener is not allowed to open " + url->href());
      return true;
    }
    auto opened = Opener(call.app).open_url(url->href());
    if (!opened) {
      call.resolver.reject(opened.error());
    } else {
      call.resolver.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

void dispatch_ipc(const std::shared_ptr<AppCore>& core, std::string_view label, std::string command,
                  Json args, IpcReply reply) {
  // Answers may come from any thread; the backend is told on the main thread.
  IpcReply on_main = [core, reply = std::move(reply)](bool ok, std::string json) {
    if (core->on_main()) {
      reply(ok, std::move(json));
    } else {
      core->backend->post(
          [reply, ok, json = std::move(json)]() mutable { reply(ok, std::move(json)); });
    }
  };
  Invoke call{std::move(command), std::move(args), WebviewWindow(core, std::string(label)),
              AppHandle(core),    nullptr,         InvokeResolver(std::move(on_main))};
  if (!call.args.is_object()) call.args = Json::object();

  auto page = core->backend->current_url(label);
  if (!page) {
    call.resolver.reject("failed to read the calling page's URL: " + page.error());
    return;
  }
  CallerInfo caller{label, label, &*page, is_on_asset_origin(*page, core->backend->asset_origin())};
  auto access = core->context.authority.resolve_access(call.command, caller);
  if (!access) {
    call.resolver.reject(access.error());
    return;
  }
  call.scope = access->scope;

  try {
    if (handle_builtin(*core, label, call)) return;
    bool handled = core->invoke && core->invoke(call);
    if (!handled) call.resolver.reject(command_not_found_error(call.command));
  } catch (const std::exception& e) {
    call.resolver.reject(std::string(e.what()));
  }
}

// The backend keeps these for as long as it lives, and the core owns the
// backend: they hold the core weakly so that an ended application is freed.
BackendCallbacks make_callbacks(const std::shared_ptr<AppCore>& owner) {
  BackendCallbacks cb;
  std::weak_ptr<AppCore> weak = owner;
  cb.started = [weak] {
    auto core = weak.lock();
    if (!core) return;
    core->main_thread = std::this_thread::get_id();
    AppHandle handle(core);
    for (const auto& window : core->context.config.windows) {
      auto built = WebviewWindowBuilder(handle, window.label, window.url)
                       .title(window.title)
                       .inner_size(window.width, window.height)
                       .build();
      if (!built) {
        std::fprintf(stderr, "failed to create window %s: %s\n", window.label.c_str(),
                     built.error().c_str());
      }
    }
    std::expected<void, std::string> result;
    if (core->setup) {
      try {
        result = core->setup(handle);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
    }
    if (!result) {
      std::fprintf(stderr, "error while running the application: setup hook failed: %s\n",
                   result.error().c_str());
      std::fflush(stderr);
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
      c->page_listeners.erase(event.label);
      c->windows.erase(event.label);
    }
    if (c->run_handler) c->run_handler(AppHandle(core), event);
  };
  cb.ipc = [weak](std::string_view label, std::string command, Json args, IpcReply reply) {
    auto core = weak.lock();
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
    return NewWindowResponse::Deny;
  };
  cb.download = [weak](std::string_view label, DownloadEvent& event) {
    auto core = weak.lock();
    if (!core) return false;
    AppCore* c = core.get();
    auto found = c->windows.find(label);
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
  core_->run_handler = std::move(handler);
  int code = core_->backend->run(make_callbacks(core_));
  core_->main_thread = std::thread::id{};
  return code;
}

bool App::restart_requested() const { return core_->restart; }

void App::run(RunEventHandler handler) {
  int code = run_until_exit(std::move(handler));
  std::fflush(stdout);
  std::fflush(stderr);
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
      handle.manage(std::make_shared<Dialogs>(handle));
    } else if (plugin == "opener") {
      core->has_opener = true;
      handle.manage(std::make_shared<Opener>(handle));
    }
  }
  return App(core);
}

}  // namespace tolvo::platform
