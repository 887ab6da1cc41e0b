#pragma once

// A backend without pixels for tests of the shell's logic. Its event loop
// runs on whichever thread calls App::run_until_exit; that thread is the main
// thread. Tests drive it from their own thread through the methods below,
// each of which runs on the loop and waits for it, as a user's action would.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/backend.h"

namespace tolvo::platform {

// The backend's operations that a test can make fail (`fail_next`); a
// window's log names those that change the window by the same names.
enum class HeadlessOp {
  Init,
  CreateWindow,
  OuterPosition,
  InnerSize,
  IsMaximized,
  ScaleFactor,
  MonitorFromPoint,
  CurrentUrl,
  SetInnerSize,
  SetOuterPosition,
  Center,
  Maximize,
  Unminimize,
  Show,
  SetFocus,
  StartDragging,
  Close,
  Navigate,
  SetZoom,
  Open,  // open_with_default_handler
};

// The operation's name: the backend method's, e.g. "set_zoom" ("open" for
// open_with_default_handler).
std::string_view operation_name(HeadlessOp operation);

struct HeadlessWindow {
  std::string label;
  std::string title;
  Url url;
  LogicalSize logical_size;
  std::optional<LogicalSize> min_inner_size;
  std::vector<std::string> scripts;
  PhysicalSize inner_size;
  PhysicalPosition position;
  bool maximized = false;
  bool minimized = true;  // starts minimized so a test can see unminimize
  bool visible = false;
  bool focused = false;
  double zoom = 1.0;
  // What changed the window, in order: each operation by its name and its
  // argument, if any ("set_zoom 1.5", "center"), and each page it loaded,
  // whoever asked for it ("load tolvo://localhost/index.html").
  std::vector<std::string> operations;
};

struct PageEventRecord {
  std::string event;
  uint64_t handler;
  std::string payload;  // JSON text
};

struct InvokeOutcome {
  bool ok = false;
  Json value;  // the resolved value, or the rejection
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- Test controls (any thread but the loop's) ------------------------------

  // Blocks until the loop has started and setup has finished.
  bool wait_until_running(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs `job` on the loop and waits for it.
  void on_loop(std::function<void()> job);
  // Waits until everything posted before this call has run.
  void sync() {
    on_loop([] {});
  }

  std::vector<std::string> window_labels();
  std::optional<HeadlessWindow> window(const std::string& label);

  // The monitors the desktop has; by default one 1920 × 1080 monitor at (0, 0).
  void set_monitors(std::vector<Monitor> monitors);
  // The next call of `operation` fails with `error`; several failures of one
  // operation are used in the order they were asked for.
  void fail_next(HeadlessOp operation, std::string error);

  // A command call from the page that `label` shows.
  InvokeOutcome invoke(const std::string& label, const std::string& command,
                       Json args = Json::object(),
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The page subscribes to `event` (through the framework's listen command).
  InvokeOutcome page_listen(const std::string& label, const std::string& event);
  std::vector<PageEventRecord> page_events(const std::string& label);

  // The page (or the user) navigates: the navigation hook decides. Returns
  // whether the page was changed.
  bool load(const std::string& label, const Url& url);
  NewWindowResponse request_new_window(const std::string& label, const Url& url);
  // A download the page starts; returns whether the download hook allowed it.
  bool download(const std::string& label, const Url& url, const std::filesystem::path& destination);

  // The user resizes, moves, maximises or closes the window.
  void resize(const std::string& label, PhysicalSize size);
  void move(const std::string& label, PhysicalPosition position);
  void set_maximized(const std::string& label, bool maximized);
  void close_window(const std::string& label);
  // The desktop session asks the application to end.
  void request_exit();
  void second_instance(std::vector<std::string> args, std::string cwd);

  // Scripted dialog answers, used in order; without one a dialog is declined.
  void push_message_answer(bool accept);
  void push_folder_answer(std::optional<FilePath> answer);
  std::vector<MessageDialog> shown_dialogs();
  std::vector<std::string> shown_pickers();
  std::vector<std::string> opened();
  std::vector<RunEvent> run_events();
  bool single_instance_acquired() const { return single_instance_; }
  // What the application reports as its installed program (by default this process's).
  void set_executable_path(std::filesystem::path path);

  // --- Backend ---------------------------------------------------------------

  std::expected<void, std::string> init(const ApplicationContext& context) override;
  std::expected<void, std::string> acquire_single_instance(std::string_view identifier) override;
  int run(BackendCallbacks callbacks) override;
  bool post(std::function<void()> job) override;
  void exit(int code) override;
  Url asset_origin() const override;
  std::filesystem::path executable_path() const override;

  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) override;
  std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
  std::expected<bool, std::string> is_maximized(std::string_view label) override;
  std::expected<double, std::string> scale_factor(std::string_view label) override;
  std::expected<std::optional<Monitor>, std::string> monitor_from_point(std::string_view label,
                                                                        double x,
                                                                        double y) override;
  std::expected<void, std::string> set_inner_size(std::string_view label,
                                                  PhysicalSize size) override;
  std::expected<void, std::string> set_outer_position(std::string_view label,
                                                      PhysicalPosition position) override;
  std::expected<void, std::string> center(std::string_view label) override;
  std::expected<void, std::string> maximize(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> set_focus(std::string_view label) override;
  std::expected<void, std::string> start_dragging(std::string_view label) override;
  std::expected<void, std::string> close(std::string_view label) override;
  std::expected<void, std::string> navigate(std::string_view label, const Url& url) override;
  std::expected<Url, std::string> current_url(std::string_view label) override;
  std::expected<void, std::string> set_zoom(std::string_view label, double factor) override;
  void emit_to_page(std::string_view label, std::string_view event, uint64_t handler,
                    std::string_view payload_json) override;
  void show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) override;
  void pick_folder(std::string title, std::function<void(std::optional<FilePath>)> done) override;
  std::expected<void, std::string> open_with_default_handler(std::string_view target) override;

 private:
  std::optional<std::string> take_failure(HeadlessOp operation);
  HeadlessWindow* find(std::string_view label);
  const HeadlessWindow* find(std::string_view label) const;
  // One operation on the window `label`, which fails as scripted or when
  // there is no such window: a query answers what `read` reads of the
  // window, a request lets `change` change it and logs it with `argument`.
  template <class Read>
  auto query(HeadlessOp operation, std::string_view label, Read read)
      -> std::expected<std::invoke_result_t<Read, HeadlessWindow&>, std::string>;
  template <class Change>
  std::expected<void, std::string> request(HeadlessOp operation, std::string_view label,
                                           std::string argument, Change change);
  bool go_to(std::string_view label, const Url& url);  // loop thread
  void destroy(const std::string& label);              // loop thread

  // Loop state.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool started_ = false;
  bool exiting_ = false;  // loop thread only
  std::optional<int> exit_code_;
  std::condition_variable started_cv_;
  BackendCallbacks callbacks_;

  // Guarded by mutex_ (read by tests from their thread).
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::map<std::string, std::vector<PageEventRecord>, std::less<>> page_events_;
  std::vector<Monitor> monitors_;
  std::multimap<HeadlessOp, std::string> failures_;
  std::deque<bool> message_answers_;
  std::deque<std::optional<FilePath>> folder_answers_;
  std::vector<MessageDialog> dialogs_;
  std::vector<std::string> pickers_;
  std::vector<std::string> opened_;
  std::vector<RunEvent> run_events_;
  bool single_instance_ = false;
  std::optional<std::filesystem::path> executable_path_;
  uint64_t next_handler_ = 1;
};

}  // namespace tolvo::platform
