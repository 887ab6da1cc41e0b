/*
 * Brings the application up and reacts to its run events. run_main builds the context on a thread
 * of its own, passes it to the builder and enters the event loop; setup_application is the hook
 * registered with that builder. Setup goes from settings to window to managed ApplicationState,
 * and only then starts the runtime, the update check and the saver thread. Afterwards
 * handle_run_event marks geometry changes as dirty for the saver, and saves directly on close and
 * exit.
 */
#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include "context/application_context.h"
#include "main/app_state.h"
#include "main/commands.h"
#include "main/navigation.h"
#include "main/runs.h"
#include "main/settings.h"
#include "main/updates.h"
#include "main/window_geometry.h"
#include "main/workspace.h"
#include "main/zoom.h"
#include "platform/thread.h"
#include "runtime/exit_watch.h"

namespace tolvo::shell {

namespace fs = std::filesystem;
using platform::AppHandle;
using platform::RunEvent;

namespace {

constexpr const char* kContextThreadName = "tolvo-context";

// Other values, such as "true", "01" or an empty string, count as not set.
bool env_is_exactly_one(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

// _Exit runs no destructors or exit handlers, so it does not wait on other threads or tear down
// half-built objects. It does not promise to flush streams either, hence the explicit flush.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

platform::AppBuilder make_app_builder() {
  platform::AppBuilder builder;
  builder.plugin_single_instance(handle_second_instance)
      .plugin_dialogs()
      .plugin_opener(platform::OpenerOptions{.link_click_script = true})
      .plugin_updater()
      .invoke_handler(dispatch_command)
      .setup(setup_application);
  return builder;
}

int run_main(std::unique_ptr<platform::Backend> backend) {
  platform::AppBuilder builder = make_app_builder();

  std::optional<platform::ApplicationContext> context;
  // The thread writes into `context` by reference, so it must be joined before `context` is read
  // or goes out of scope. The assets are fetched on the calling thread, when the capture is
  // initialised.
  auto thread =
      platform::SizedThread::spawn(kContextThreadName, CONTEXT_THREAD_STACK_SIZE,
                                   [&context, assets = context::bootstrap_assets()] {
                                     context.emplace(context::run_context_builder(assets));
                                   });
  if (!thread) {
    fatal("failed to spawn the context thread with an 8 MiB stack: " + thread.error());
  }
  // An exception on the thread comes back through the join and ends the process like an empty
  // context does.
  if (std::exception_ptr error = thread->join(); error || !context) {
    fatal("failed to create the generated application context");
  }

  auto app = builder.build(std::move(backend), std::move(*context));
  if (!app) {
    std::fprintf(stderr, "Failed to initialize TOLVO Code desktop: %s\n", app.error().c_str());
    return 0;
  }
  app->run(handle_run_event);
}

std::expected<void, std::string> setup_application(const AppHandle& setup_app) {
  // The callbacks, tasks and threads below each capture this handle by value, since they outlive
  // the call.
  AppHandle app = setup_app;

  auto store = load_settings(app);
  if (!store) return std::unexpected(store.error());

  // Copied out under the lock because the window is built without it, and the store itself is
  // moved into the state before setup ends.
  std::optional<WindowState> saved_window;
  {
    std::lock_guard lock(store->mutex);
    saved_window = store->settings.window;
  }
  double zoom;
  {
    std::lock_guard lock(store->mutex);
    zoom = effective_zoom(store->settings.zoom);
  }

  auto log_dir = app.path().app_log_dir();
  if (!log_dir)
    return std::unexpected("Failed to resolve desktop log directory: " + log_dir.error());
  fs::path log_path = *log_dir / LOG_FILE_NAME;
  // Only an unresolved log directory stops setup. Failing to create it or to empty the log is
  // ignored. Truncating means the log starts empty at each launch.
  std::error_code ignored;
  fs::create_directories(log_path.parent_path(), ignored);
  { std::ofstream empty(log_path, std::ios::binary | std::ios::trunc); }

  // Shared by the navigation callback and ApplicationState. The callback holds it directly because
  // the window is built before any state is managed.
  auto runtime_origin = std::make_shared<RuntimeOriginHolder>();
  std::shared_ptr<RuntimeOriginHolder> navigation_origin = runtime_origin;

  // Registered before start_runtime, so a runtime that stops at once is still noticed.
  app.listen(std::string(runtime::RUNTIME_PROCESS_STOPPED_EVENT),
             [app](const platform::Event& event) { handle_runtime_process_stopped(app, event); });

  auto window =
      platform::WebviewWindowBuilder(app, std::string(MAIN_WINDOW_LABEL), "index.html")
          .title(std::string(MAIN_WINDOW_TITLE))
          .inner_size(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT)
          .min_inner_size(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT)
          .initialization_script(std::string(ZOOM_SCRIPT))
          .on_page_load(apply_zoom_on_page_load)
          .on_navigation([navigation_origin](const platform::Url& url) {
            return check_navigation(url, *navigation_origin);
          })
          .on_new_window([app](const platform::Url& url, const platform::NewWindowFeatures& f) {
            return handle_new_window(app, url, f);
          })
          .on_download(check_download)
          .build();
  if (!window) return std::unexpected(window.error());

  restore_window_state(*window, saved_window);
  (void)window->set_zoom(zoom);

  // The store is moved from here on; later code reaches the settings through the managed state.
  // This has to precede the saver thread, which looks that state up.
  auto state = std::make_shared<ApplicationState>(std::move(*store), log_path, runtime_origin);
  app.manage(state);

  // A workspace that cannot be resolved does not fail setup. The window stays open without a
  // runtime, and the error is both stored and emitted, so it can still be read after the event has
  // passed.
  if (auto workspace = resolve_workspace(app); !workspace) {
    {
      // The inner block releases the lock before the event is emitted.
      std::lock_guard lock(state->last_error_mutex);
      state->last_error = workspace.error();
    }
    (void)app.emit(RUNTIME_FAILED_EVENT, workspace.error());
  } else {
    start_runtime(app, workspace->path, workspace->is_default);
  }

  if (!env_is_exactly_one("VIZO_DESKTOP_DISABLE_UPDATES")) {
    app.tasks().spawn([app] { check_for_update_on_startup(app); }).detach();
  }

  try {
    std::thread([app] { run_window_state_saver(app); }).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to start the window-state thread: ") + error.what());
  }
  return {};
}

void handle_run_event(const AppHandle& app, const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::ExitRequested:
    case RunEvent::Kind::Exit:
      // Geometry is saved first, while the runtime is still up. Both exit events take this path,
      // so the two steps can run twice.
      save_main_window_state(app);
      stop_runtime_for_exit(app);
      return;
    case RunEvent::Kind::WindowEvent:
      if (event.label != MAIN_WINDOW_LABEL) return;
      switch (event.window_event) {
        case platform::WindowEventKind::Resized:
        case platform::WindowEventKind::Moved:
          // A drag produces many of these events, so they only set a flag. The saver thread clears
          // it and writes once per interval.
          app.state<ApplicationState>().settings_dirty = true;
          return;
        case platform::WindowEventKind::CloseRequested:
          // Saved now rather than flagged, because the saver drops a change once the window is
          // gone.
          save_main_window_state(app);
          return;
        default:
          return;
      }
    default:
      return;
  }
}

// The second launch's arguments and working directory are ignored; it only brings the existing
// window forward.
void handle_second_instance(const AppHandle& app, std::vector<std::string>, std::string) {
  focus_main_window(app);
}

void focus_main_window(const AppHandle& app) {
  auto window = app.get_webview_window(MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace tolvo::shell
