#pragma once

// What the GTK backend's files share. Everything here is touched on the main
// thread only, except PostQueue.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/context.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/single_instance.h"

namespace tolvo::platform {

// Jobs for the main thread. Shared with the idle source that runs them, so
// it outlives the backend if it must.
struct PostQueue {
  enum class Phase { Before, Running, Closing, Ended };

  std::mutex mutex;
  Phase phase = Phase::Before;
  std::deque<std::function<void()>> jobs;
  bool wake_pending = false;
};

struct GtkState;
struct ProxyLookup;

struct GtkWindowState {
  GtkState* owner = nullptr;
  std::string label;
  // GTK owns these: the toplevel window until it is destroyed, the view
  // through the window, the content manager through the view.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Proves a bridge message comes from this window's top frame: only the
  // preamble script there knows it.
  std::string bridge_key;
  // The document the view shows; the URL WebKit reports moves to the next
  // page as soon as its load starts, while the old page still runs.
  std::optional<Url> committed_url;
  bool provisional = false;
  bool start_pending = false;  // a load started whose URL WebKit has not named yet
  std::string requested_uri;   // the last load asked of WebKit, until it starts
  // Last geometry seen, in logical pixels, to tell moves from resizes.
  std::optional<GdkRectangle> geometry;
  bool maximized = false;
  // The last mouse press in the view, which a window drag starts from.
  std::optional<GdkEventButton> press;
};

struct DownloadState {
  GPtr<WebKitDownload> download;  // held until it has finished
  std::string label;
  std::optional<Url> url;
  bool refused = false;
  bool failed = false;
};

struct GtkState {
  BackendCallbacks callbacks;
  std::shared_ptr<PostQueue> queue = std::make_shared<PostQueue>();
  std::map<std::string, std::unique_ptr<GtkWindowState>, std::less<>> windows;
  std::map<WebKitDownload*, DownloadState> downloads;
  std::set<GtkWidget*> dialogs;  // toplevels, which GTK owns until they are destroyed
  std::vector<GPtr<GtkFileChooserNative>> pickers;  // until answered or torn down
  // Views draw without GL compositing (no usable GPU render node; compositing.h),
  // decided once with the web context.
  bool compositing_off = false;
  // Web pages load once the engine's proxy settings are in place (gtk_proxy.cc).
  ProxyLookup* proxy_lookup = nullptr;
  bool proxy_settled = false;
  std::vector<std::pair<std::string, std::string>> loads_waiting_for_proxy;  // label, URI
  std::vector<guint> signal_sources;
  SingleInstance instance;
  bool exiting = false;       // ExitRequested and Exit delivered
  bool tearing_down = false;  // windows go without events when the loop has ended
  std::optional<int> exit_code;
  std::function<void()> end_with_last_window;
  // Driven by WebKit's WebDriver (see gtk_automation.cc).
  bool automation = false;
  std::string app_name;
  SemVer app_version;
  // Last, so that they go first (the loop, then the engine), while what
  // their signal handlers use is still there.
  GPtr<WebKitWebContext> web_context;
  GPtr<GMainLoop, &g_main_loop_unref> loop;

  GtkWindowState* find(std::string_view label) {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
  }
  void run_event(RunEvent event) {
    if (callbacks.run_event) callbacks.run_event(event);
  }
  void window_event(const std::string& label, WindowEventKind kind) {
    run_event(RunEvent{RunEvent::Kind::WindowEvent, label, kind});
  }
};

// gtk_webview.cc
void setup_web_context(GtkState& state, const std::string& identifier);
std::expected<WebKitWebView*, std::string> create_web_view(GtkState& state, GtkWindowState& window,
                                                           const WindowSpec& spec);
void forget_downloads_of(GtkState& state, const std::string& label);

// gtk_proxy.cc
void start_proxy_lookup(GtkState& state);
// The backend is going; an answer still under way changes nothing.
void forget_proxy_lookup(GtkState& state);
// Loads `uri` in the window's view, once the proxy settings are in place.
void load_page(GtkWindowState& window, const std::string& uri);

// gtk_automation.cc
void setup_automation(GtkState& state, const ApplicationContext& context);

// gtk_windows.cc
void destroy_all_windows(GtkState& state);

}  // namespace tolvo::platform
