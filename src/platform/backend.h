#pragma once

// The one seam between the framework and a windowing system. The framework
// calls a backend's window, webview and service operations only on the main
// thread (the thread running `run`), except `post`, which any thread may call.
// The backend reports what happens through BackendCallbacks, also on the main
// thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/url.h"
#include "platform/window_types.h"

namespace tolvo::platform {

// What a backend needs to know to build one webview window.
struct WindowSpec {
  std::string label;
  Url url;  // first page
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  // Framework and plugin page scripts, then the window's own initialization
  // scripts; all run in the top-level document before the page's scripts.
  std::vector<std::string> scripts;
  const Icon* icon = nullptr;
};

using IpcReply = std::function<void(bool ok, std::string json)>;

struct BackendCallbacks {
  std::function<void()> started;  // once, when the loop starts, before any other callback
  std::function<void(const RunEvent&)> run_event;
  std::function<void(std::string_view label, std::string command, Json args, IpcReply reply)> ipc;
  std::function<AssetResponse(std::string_view path)> asset;
  std::function<void(std::string_view label, const PageLoad&)> page_load;
  std::function<bool(std::string_view label, const Url&)> navigation;
  std::function<NewWindowResponse(std::string_view label, const Url&, const NewWindowFeatures&)>
      new_window;
  std::function<bool(std::string_view label, DownloadEvent&)> download;
  std::function<void(std::vector<std::string> args, std::string cwd)> second_instance;
};

// The error of an operation on a window that no longer exists, whichever
// part of the framework finds it gone.
std::string window_missing(std::string_view label);

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once while the application is built; a failure fails the build.
  virtual std::expected<void, std::string> init(const ApplicationContext& context) = 0;

  // Makes sure this is the only instance for `identifier`. A second instance
  // hands its arguments and working directory to the first and ends with exit
  // code 0 inside this call.
  virtual std::expected<void, std::string> acquire_single_instance(std::string_view identifier) = 0;

  // Runs the event loop on the calling thread until it ends; returns the exit code.
  virtual int run(BackendCallbacks callbacks) = 0;
  // Queues `job` for the main thread; false once the loop no longer runs.
  virtual bool post(std::function<void()> job) = 0;
  // Ends the loop: ExitRequested, then Exit, then `run` returns `code`.
  virtual void exit(int code) = 0;

  // The root of the asset origin in this backend's form, e.g. tolvo://localhost/.
  virtual Url asset_origin() const = 0;
  // The installed program that is this application (what an update replaces).
  virtual std::filesystem::path executable_path() const;

  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;

  virtual std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) = 0;
  virtual std::expected<PhysicalSize, std::string> inner_size(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_maximized(std::string_view label) = 0;
  virtual std::expected<double, std::string> scale_factor(std::string_view label) = 0;
  virtual std::expected<std::optional<Monitor>, std::string> monitor_from_point(
      std::string_view label, double x, double y) = 0;
  virtual std::expected<void, std::string> set_inner_size(std::string_view label,
                                                          PhysicalSize size) = 0;
  virtual std::expected<void, std::string> set_outer_position(std::string_view label,
                                                              PhysicalPosition position) = 0;
  virtual std::expected<void, std::string> center(std::string_view label) = 0;
  virtual std::expected<void, std::string> maximize(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_focus(std::string_view label) = 0;
  virtual std::expected<void, std::string> start_dragging(std::string_view label) = 0;
  virtual std::expected<void, std::string> close(std::string_view label) = 0;

  virtual std::expected<void, std::string> navigate(std::string_view label, const Url& url) = 0;
  virtual std::expected<Url, std::string> current_url(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_zoom(std::string_view label, double factor) = 0;
  // Delivers an event to one listener that the page registered.
  virtual void emit_to_page(std::string_view label, std::string_view event, uint64_t handler,
                            std::string_view payload_json) = 0;

  // Services. The dialogs answer through `done`, on the main thread.
  virtual void show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) = 0;
  virtual void pick_folder(std::string title,
                           std::function<void(std::optional<FilePath>)> done) = 0;
  // Opens a URL or a file path with the desktop's default handler, never through a shell.
  virtual std::expected<void, std::string> open_with_default_handler(std::string_view target) = 0;
};

}  // namespace tolvo::platform
