#pragma once

// The application API the shell is written against: a builder that assembles
// plugins, the command handler and the setup hook; the application handle
// with managed state, events, paths, windows and the task runtime; webview
// windows; and command calls from pages.
//
// Threads: command calls, run events, window events and page hooks arrive on
// the main thread. Window and webview operations may be called from any
// thread: on the main thread they run at once; elsewhere a request (show,
// navigate, set size, ...) is posted to the event loop and returns once
// posted, and a query (position, size, maximised state, current URL, ...)
// waits for its answer.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/backend.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/tasks.h"
#include "platform/url.h"
#include "platform/window_types.h"

namespace tolvo::platform {

struct AppCore;
class AppHandle;
class WebviewWindow;

// Thrown when managed state is looked up that nobody registered: a fault of
// the program, which ends the task (or the process) that made the lookup.
class StateNotManaged : public std::logic_error {
 public:
  explicit StateNotManaged(const std::string& type);
};

std::string state_not_managed_error(std::string_view type);
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason);
std::string command_not_found_error(std::string_view command);

struct Event {
  uint64_t id = 0;
  std::string payload;  // JSON text
};
using EventHandler = std::function<void(const Event&)>;

class WebviewWindow {
 public:
  WebviewWindow() = default;
  WebviewWindow(std::shared_ptr<AppCore> core, std::string label);

  const std::string& label() const { return label_; }
  AppHandle app_handle() const;

  // Queries. From another thread each waits for the main thread's answer.
  // Each fails when no window has the label any more, when the event loop
  // has ended, or with the backend's reason.
  std::expected<PhysicalPosition, std::string> outer_position() const;
  std::expected<PhysicalSize, std::string> inner_size() const;
  std::expected<bool, std::string> is_maximized() const;
  std::expected<double, std::string> scale_factor() const;
  std::expected<std::optional<Monitor>, std::string> monitor_from_point(double x, double y) const;
  std::expected<Url, std::string> url() const;

  // Requests. From another thread each returns once it is posted, and what
  // the backend then reports is not seen; it fails only when the event loop
  // has ended. On the main thread each fails when no window has the label
  // any more or with the backend's reason.
  std::expected<void, std::string> set_size(PhysicalSize size) const;
  std::expected<void, std::string> set_position(PhysicalPosition position) const;
  std::expected<void, std::string> center() const;
  std::expected<void, std::string> maximize() const;
  std::expected<void, std::string> unminimize() const;
  std::expected<void, std::string> show() const;
  std::expected<void, std::string> set_focus() const;
  std::expected<void, std::string> close() const;
  std::expected<void, std::string> navigate(const Url& url) const;
  std::expected<void, std::string> set_zoom(double factor) const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

// The answer to one command call; the first answer wins, from any thread.
class InvokeResolver {
 public:
  InvokeResolver() = default;
  explicit InvokeResolver(IpcReply reply);

  void resolve(const Json& value) const;
  // Rejects with `value` as the failure (a message is sent as a JSON string).
  void reject(const Json& value) const;
  bool answered() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
using SecondInstanceHandler =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  const ApplicationContext& context() const;
  PathResolver path() const;
  // The installed program that is this application.
  std::filesystem::path executable_path() const;
  TaskRuntime& tasks() const;

  // Managed state: one value per type for the life of the application.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(typeid(T), std::move(value));
  }
  template <class T>
  T& state() const {
    auto value = find_any(typeid(T));
    if (!value) throw StateNotManaged(typeid(T).name());
    return *static_cast<T*>(value.get());
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_any(typeid(T)).get());
  }

  // Application-wide events. Listeners run synchronously on the emitting
  // thread; pages receive the event only where their listen was permitted.
  uint64_t listen(std::string event, EventHandler handler) const;
  void unlisten(uint64_t id) const;
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) const;

  std::optional<WebviewWindow> get_webview_window(std::string_view label) const;

  // Ends the application with the usual exit handling and starts it again.
  void restart() const;
  // Ends the application with the usual exit handling.
  void exit(int code) const;

  // Runs `job` on the main thread: at once when called there, else posted.
  bool run_on_main_thread(std::function<void()> job) const;

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_any(std::type_index type) const;

  std::shared_ptr<AppCore> core_;
};

struct Invoke {
  std::string command;
  Json args = Json::object();
  WebviewWindow webview;  // the calling webview window
  AppHandle app;
  const ResolvedScope* scope = nullptr;  // of the grant that admitted the call
  InvokeResolver resolver;
};

// Returns whether it handled the call; unhandled calls fail as unknown commands.
using InvokeHandler = std::function<bool(Invoke&)>;

class WebviewWindowBuilder {
 public:
  // `page` is a file of the asset origin ("index.html") or an absolute URL.
  WebviewWindowBuilder(AppHandle app, std::string label, std::string page);

  WebviewWindowBuilder& title(std::string title);
  WebviewWindowBuilder& inner_size(double width, double height);
  WebviewWindowBuilder& min_inner_size(double width, double height);
  WebviewWindowBuilder& initialization_script(std::string script);
  WebviewWindowBuilder& on_page_load(std::function<void(WebviewWindow&, const PageLoad&)> hook);
  WebviewWindowBuilder& on_navigation(std::function<bool(const Url&)> hook);
  WebviewWindowBuilder& on_new_window(
      std::function<NewWindowResponse(const Url&, const NewWindowFeatures&)> hook);
  WebviewWindowBuilder& on_download(std::function<bool(WebviewWindow&, DownloadEvent&)> hook);

  // Must run on the main thread.
  std::expected<WebviewWindow, std::string> build();

  struct Config {
    std::string label;
    std::string page;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    std::vector<std::string> initialization_scripts;
    std::function<void(WebviewWindow&, const PageLoad&)> on_page_load;
    std::function<bool(const Url&)> on_navigation;
    std::function<NewWindowResponse(const Url&, const NewWindowFeatures&)> on_new_window;
    std::function<bool(WebviewWindow&, DownloadEvent&)> on_download;
  };

 private:
  AppHandle app_;
  Config config_;
};

class App {
 public:
  AppHandle handle() const { return AppHandle(core_); }
  // The plugins, in the order they were registered.
  const std::vector<std::string>& plugins() const;

  // Runs the event loop until the application ends and returns its exit code
  // (101 when the setup hook failed). Whether a restart was asked for is
  // `restart_requested()`.
  int run_until_exit(RunEventHandler handler);
  bool restart_requested() const;
  // Runs until the application ends, restarts it when asked, then ends the process.
  [[noreturn]] void run(RunEventHandler handler);

  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<AppCore> core_;
};

struct OpenerOptions {
  // Links that open a new browsing context, or are clicked with Ctrl or
  // Shift, go to the opener's open-URL command.
  bool link_click_script = false;
};

class AppBuilder {
 public:
  AppBuilder& plugin_single_instance(SecondInstanceHandler handler);
  AppBuilder& plugin_dialogs();
  AppBuilder& plugin_opener(OpenerOptions options);
  AppBuilder& plugin_updater();
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupHook hook);

  const std::vector<std::string>& plugins() const { return plugins_; }

  std::expected<App, std::string> build(std::unique_ptr<Backend> backend,
                                        ApplicationContext context);

 private:
  std::vector<std::string> plugins_;
  SecondInstanceHandler second_instance_;
  OpenerOptions opener_;
  InvokeHandler invoke_;
  SetupHook setup_;
};

// The native dialogs, managed by the dialogs plugin. Both calls block the
// calling thread until the user answers; do not call them on the main thread.
class Dialogs {
 public:
  explicit Dialogs(const AppHandle& app);
  // True only when the accept (or single) button was chosen.
  bool show_message(const MessageDialog& dialog) const;
  std::optional<FilePath> pick_folder(std::string title) const;

 private:
  std::weak_ptr<AppCore> core_;  // managed by the application it points to
};

// The system opener, managed by the opener plugin.
class Opener {
 public:
  explicit Opener(const AppHandle& app);
  std::expected<void, std::string> open_url(std::string_view url) const;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) const;

 private:
  std::weak_ptr<AppCore> core_;
};

}  // namespace tolvo::platform
