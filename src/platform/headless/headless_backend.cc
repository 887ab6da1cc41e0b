/*
 * Simulates a desktop in memory: windows are map entries, dialogs answer from queues, and user
 * actions are jobs on one event loop. run() stores the callbacks and works through queue_ until
 * exit() has set a code; post() feeds that queue from other threads, and on_loop() posts and
 * waits. Operations that can be made to fail take their scripted failure first and touch a window
 * after that. mutex_ guards the state the threads share and is not recursive, so it is released
 * before an application callback runs, which may call back into methods that lock it.
 */
#include "platform/headless/headless_backend.h"

#include <sstream>

namespace tolvo::platform {

// The switch has no default, which lets a compiler warn about an enumerator without a name; the
// final return serves a value outside the enum. request() writes these names into a window's log,
// so renaming one changes what tests read there.
std::string_view operation_name(HeadlessOp operation) {
  switch (operation) {
    case HeadlessOp::Init:
      return "init";
    case HeadlessOp::CreateWindow:
      return "create_window";
    case HeadlessOp::OuterPosition:
      return "outer_position";
    case HeadlessOp::InnerSize:
      return "inner_size";
    case HeadlessOp::IsMaximized:
      return "is_maximized";
    case HeadlessOp::ScaleFactor:
      return "scale_factor";
    case HeadlessOp::MonitorFromPoint:
      return "monitor_from_point";
    case HeadlessOp::CurrentUrl:
      return "current_url";
    case HeadlessOp::SetInnerSize:
      return "set_inner_size";
    case HeadlessOp::SetOuterPosition:
      return "set_outer_position";
    case HeadlessOp::Center:
      return "center";
    case HeadlessOp::Maximize:
      return "maximize";
    case HeadlessOp::Unminimize:
      return "unminimize";
    case HeadlessOp::Show:
      return "show";
    case HeadlessOp::SetFocus:
      return "set_focus";
    case HeadlessOp::StartDragging:
      return "start_dragging";
    case HeadlessOp::Close:
      return "close";
    case HeadlessOp::Navigate:
      return "navigate";
    case HeadlessOp::SetZoom:
      return "set_zoom";
    case HeadlessOp::Open:
      return "open";
  }
  return "unknown";
}

namespace {
// Stream formatting adds no padding zeros: 1.5 becomes "1.5" and 1.0 becomes "1", where
// std::to_string would give "1.500000". The log entry of set_zoom() depends on this form.
std::string format_factor(double factor) {
  std::ostringstream out;
  out << factor;
  return out.str();
}
}  // namespace

HeadlessBackend::HeadlessBackend() {
  monitors_.push_back(Monitor{"headless-0", {0, 0}, {1920, 1080}, 1.0});
}

HeadlessBackend::~HeadlessBackend() = default;

// --- Loop ----------------------------------------------------------------------

std::expected<void, std::string> HeadlessBackend::init(const ApplicationContext&) {
  if (auto failure = take_failure(HeadlessOp::Init)) return std::unexpected(*failure);
  return {};
}

std::expected<void, std::string> HeadlessBackend::acquire_single_instance(std::string_view) {
  std::lock_guard lock(mutex_);
  single_instance_ = true;
  return {};
}

int HeadlessBackend::run(BackendCallbacks callbacks) {
  callbacks_ = std::move(callbacks);
  // The handler is copied out first because the wrapper takes its place. The wrapper is never
  // empty, which is why other methods call run_event without a check. It records an event before
  // delivering it, so a handler that reads run_events() already finds it there.
  auto deliver = callbacks_.run_event;
  callbacks_.run_event = [this, deliver](const RunEvent& event) {
    {
      std::lock_guard lock(mutex_);
      run_events_.push_back(event);
    }
    if (deliver) deliver(event);
  };
  {
    // Set before `started` runs, since post() and exit() turn callers away while running_ is
    // false: setup may queue jobs or end the application.
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  if (callbacks_.started) callbacks_.started();
  {
    // Set only after `started` has returned, so wait_until_running() does not report a loop whose
    // setup is still going on.
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  started_cv_.notify_all();

  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return !queue_.empty() || exit_code_.has_value(); });
    // Whatever was posted before the exit still runs, as it would in a real loop.
    if (exit_code_ && queue_.empty()) break;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    // Destroys the job's captures while the lock is free. Left to the end of the iteration, their
    // destructors would run under mutex_ and could deadlock by calling into the backend.
    job = nullptr;
    lock.lock();
  }
  // Nothing is left to drop: posts are refused from the exit on, and the loop
  // ends only once the queue is empty.
  running_ = false;
  return *exit_code_;
}

// Returns whether the job was queued. Before run() and once the exit code is set it drops the job
// and answers false, so a caller must not wait for a refused job.
bool HeadlessBackend::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || exit_code_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

// Must run on the loop thread, as exiting_ is not guarded. The first code wins: after exit(3), a
// later exit(0) returns early. Outside a run it does nothing.
void HeadlessBackend::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (exit_code_ || !running_) return;
  }
  // The exit handlers may ask to exit again.
  if (exiting_) return;
  exiting_ = true;
  RunEvent requested{RunEvent::Kind::ExitRequested};
  requested.exit_code = code;
  callbacks_.run_event(requested);
  callbacks_.run_event(RunEvent{RunEvent::Kind::Exit});
  {
    // The code is stored only after both handlers have returned, so jobs they post are still
    // accepted and run before the loop ends.
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  wake_.notify_one();
}

void HeadlessBackend::set_executable_path(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  executable_path_ = std::move(path);
}

std::filesystem::path HeadlessBackend::executable_path() const {
  {
    std::lock_guard lock(mutex_);
    if (executable_path_) return *executable_path_;
  }
  return Backend::executable_path();
}

Url HeadlessBackend::asset_origin() const { return *Url::parse(kAssetOrigin); }

// False after a timeout, and also when the loop started but has already been told to exit.
// started_ is never cleared, so a late caller does not wait.
bool HeadlessBackend::wait_until_running(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  started_cv_.wait_for(lock, timeout, [&] { return started_; });
  return started_ && running_ && !exit_code_;
}

// Blocks until the job has run, which is why the controls below may capture their locals by
// reference. Called on the loop thread, it would wait for a job queued behind itself and hang. A
// refused job is simply not run, so callers set their default result beforehand.
void HeadlessBackend::on_loop(std::function<void()> job) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!post([job = std::move(job), done] {
        job();
        done->set_value();
      })) {
    return;
  }
  try {
    future.get();
  } catch (const std::future_error&) {
  }
}

// --- Test controls ---------------------------------------------------------------

std::vector<std::string> HeadlessBackend::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

std::optional<HeadlessWindow> HeadlessBackend::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto* found = find(label)) return *found;
  return std::nullopt;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessBackend::fail_next(HeadlessOp operation, std::string error) {
  std::lock_guard lock(mutex_);
  failures_.emplace(operation, std::move(error));
}

// Locks mutex_ itself, so callers must take the failure before they lock. The failure is used up
// by the call it answers.
std::optional<std::string> HeadlessBackend::take_failure(HeadlessOp operation) {
  std::lock_guard lock(mutex_);
  // The earliest of the operation's failures: equal keys keep their order.
  auto found = failures_.lower_bound(operation);
  // lower_bound may land on a later operation: with only a Close failure stored, asking for
  // SetFocus finds Close, which must stay for its own call.
  if (found == failures_.end() || found->first != operation) return std::nullopt;
  std::string error = std::move(found->second);
  failures_.erase(found);
  return error;
}

// Plays a page's command call: the ipc callback runs on the loop and may answer later. Failures
// come back as ok == false with a text. The shared promise can outlive this call, so an answer
// after the timeout still has a place to go.
InvokeOutcome HeadlessBackend::invoke(const std::string& label, const std::string& command,
                                      Json args, std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<std::promise<InvokeOutcome>>();
  auto future = answer->get_future();
  bool posted = post([this, label, command, args = std::move(args), answer]() mutable {
    callbacks_.ipc(label, command, std::move(args), [answer](bool ok, std::string json) {
      answer->set_value(InvokeOutcome{ok, Json::parse(json)});
    });
  });
  if (!posted) return {false, "the event loop is not running"};
  if (future.wait_for(timeout) != std::future_status::ready) return {false, "no answer in time"};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return {false, "the call was dropped"};
  }
}

InvokeOutcome HeadlessBackend::page_listen(const std::string& label, const std::string& event) {
  uint64_t handler;
  {
    std::lock_guard lock(mutex_);
    handler = next_handler_++;
  }
  return invoke(label, "event.listen", Json{{"event", event}, {"handler", handler}});
}

std::vector<PageEventRecord> HeadlessBackend::page_events(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto found = page_events_.find(label);
  return found == page_events_.end() ? std::vector<PageEventRecord>{} : found->second;
}

bool HeadlessBackend::load(const std::string& label, const Url& url) {
  bool changed = false;
  on_loop([&] { changed = go_to(label, url); });
  return changed;
}

NewWindowResponse HeadlessBackend::request_new_window(const std::string& label, const Url& url) {
  NewWindowResponse response = NewWindowResponse::Deny;
  on_loop([&] { response = callbacks_.new_window(label, url, NewWindowFeatures{}); });
  return response;
}

bool HeadlessBackend::download(const std::string& label, const Url& url,
                               const std::filesystem::path& destination) {
  bool allowed = false;
  on_loop([&] {
    DownloadEvent requested{DownloadEvent::Kind::Requested, url, destination, false};
    allowed = callbacks_.download(label, requested);
    if (allowed) {
      // The destination is read from the request event, not from the parameter, so a path that the
      // callback put there carries over.
      DownloadEvent finished{DownloadEvent::Kind::Finished, url, requested.destination, true};
      callbacks_.download(label, finished);
    }
  });
  return allowed;
}

// Changes the window first and then sends the event, so a handler that calls inner_size() gets the
// new size. Unlike set_inner_size(), this adds nothing to the window's log.
void HeadlessBackend::resize(const std::string& label, PhysicalSize size) {
  on_loop([&] {
    {
      std::lock_guard lock(mutex_);
      if (auto* w = find(label)) w->inner_size = size;
    }
    RunEvent event{RunEvent::Kind::WindowEvent, label, WindowEventKind::Resized};
    callbacks_.run_event(event);
  });
}

void HeadlessBackend::move(const std::string& label, PhysicalPosition position) {
  on_loop([&] {
    {
      std::lock_guard lock(mutex_);
      if (auto* w = find(label)) w->position = position;
    }
    callbacks_.run_event(RunEvent{RunEvent::Kind::WindowEvent, label, WindowEventKind::Moved});
  });
}

void HeadlessBackend::set_maximized(const std::string& label, bool maximized) {
  on_loop([&] {
    {
      std::lock_guard lock(mutex_);
      if (auto* w = find(label)) w->maximized = maximized;
    }
    callbacks_.run_event(RunEvent{RunEvent::Kind::WindowEvent, label, WindowEventKind::Resized});
  });
}

// CloseRequested is only an announcement here: no answer is read, and the window goes regardless.
// The presence check runs on the loop, so closing a label twice sends the events once.
void HeadlessBackend::close_window(const std::string& label) {
  on_loop([&] {
    if (!has_window(label)) return;
    callbacks_.run_event(
        RunEvent{RunEvent::Kind::WindowEvent, label, WindowEventKind::CloseRequested});
    destroy(label);
  });
}

// The window leaves the map before Destroyed is sent, so handlers no longer find it. Removing the
// last one ends the application: with "a" and "b" open, closing "a" keeps the loop running and
// closing "b" calls exit(0).
void HeadlessBackend::destroy(const std::string& label) {
  bool last;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  callbacks_.run_event(RunEvent{RunEvent::Kind::WindowEvent, label, WindowEventKind::Destroyed});
  if (last) exit(0);
}

void HeadlessBackend::request_exit() {
  on_loop([&] { exit(0); });
}

void HeadlessBackend::second_instance(std::vector<std::string> args, std::string cwd) {
  on_loop([&] {
    if (callbacks_.second_instance) callbacks_.second_instance(std::move(args), std::move(cwd));
  });
}

void HeadlessBackend::push_message_answer(bool accept) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(accept);
}

void HeadlessBackend::push_folder_answer(std::optional<FilePath> answer) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

std::vector<MessageDialog> HeadlessBackend::shown_dialogs() {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<std::string> HeadlessBackend::shown_pickers() {
  std::lock_guard lock(mutex_);
  return pickers_;
}

std::vector<std::string> HeadlessBackend::opened() {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<RunEvent> HeadlessBackend::run_events() {
  std::lock_guard lock(mutex_);
  return run_events_;
}

// --- Windows -------------------------------------------------------------------

HeadlessWindow* HeadlessBackend::find(std::string_view label) {
  // Callers hold mutex_ and keep the pointer no longer than the lock, since destroy() may erase
  // the entry. The map's transparent comparator takes the view without building a std::string.
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

const HeadlessWindow* HeadlessBackend::find(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

// load(), navigate() and create_window() change the page through here. The navigation callback may
// refuse; if it is empty, the change is allowed. Started and Finished follow back to back, as
// nothing is fetched.
bool HeadlessBackend::go_to(std::string_view label, const Url& url) {
  if (!has_window(label)) return false;
  if (callbacks_.navigation && !callbacks_.navigation(label, url)) return false;
  {
    std::lock_guard lock(mutex_);
    // Looked up again because the navigation callback ran unlocked and may have closed the window.
    auto* w = find(label);
    if (!w) return false;
    w->url = url;
    w->operations.push_back("load " + url.href());
  }
  if (callbacks_.page_load) {
    callbacks_.page_load(label, PageLoad{PageLoadEvent::Started, url});
    callbacks_.page_load(label, PageLoad{PageLoadEvent::Finished, url});
  }
  return true;
}

// The window starts on about:blank and is in the map before its URL is loaded, so the callbacks
// can find it. The result of that load is ignored: a refused navigation still leaves a created
// window, on about:blank.
std::expected<void, std::string> HeadlessBackend::create_window(const WindowSpec& spec) {
  if (auto failure = take_failure(HeadlessOp::CreateWindow)) return std::unexpected(*failure);
  {
    std::lock_guard lock(mutex_);
    double scale = monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
    HeadlessWindow w{spec.label, spec.title, *Url::parse("about:blank")};
    w.logical_size = spec.inner_size;
    w.min_inner_size = spec.min_inner_size;
    w.scripts = spec.scripts;
    // Physical size is logical size times the first monitor's scale, with fractions cut off: 333 ×
    // 1.5 = 499.5 becomes 499.
    w.inner_size = {uint32_t(spec.inner_size.width * scale),
                    uint32_t(spec.inner_size.height * scale)};
    windows_.emplace(spec.label, std::move(w));
  }
  go_to(spec.label, spec.url);
  return {};
}

// Locks mutex_, so code that already holds it must use find() instead.
bool HeadlessBackend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

// `read` runs under the lock, so it may look at monitors_ but must not call a method that locks. A
// scripted failure is used up even if the window is missing. Queries leave the log alone.
template <class Read>
auto HeadlessBackend::query(HeadlessOp operation, std::string_view label, Read read)
    -> std::expected<std::invoke_result_t<Read, HeadlessWindow&>, std::string> {
  if (auto failure = take_failure(operation)) return std::unexpected(*failure);
  std::lock_guard lock(mutex_);
  auto* w = find(label);
  if (!w) return std::unexpected(window_missing(label));
  return read(*w);
}

// `change` runs under the lock, before the log entry is added. No window event is sent, unlike in
// resize() or move(). A size of 800 × 600 is logged as "set_inner_size 800x600"; a failed request
// logs nothing.
template <class Change>
std::expected<void, std::string> HeadlessBackend::request(HeadlessOp operation,
                                                          std::string_view label,
                                                          std::string argument, Change change) {
  if (auto failure = take_failure(operation)) return std::unexpected(*failure);
  std::lock_guard lock(mutex_);
  auto* w = find(label);
  if (!w) return std::unexpected(window_missing(label));
  change(*w);
  std::string entry(operation_name(operation));
  if (!argument.empty()) entry += " " + argument;
  w->operations.push_back(std::move(entry));
  return {};
}

std::expected<PhysicalPosition, std::string> HeadlessBackend::outer_position(
    std::string_view label) {
  return query(HeadlessOp::OuterPosition, label,
               [](const HeadlessWindow& w) { return w.position; });
}

std::expected<PhysicalSize, std::string> HeadlessBackend::inner_size(std::string_view label) {
  return query(HeadlessOp::InnerSize, label, [](const HeadlessWindow& w) { return w.inner_size; });
}

std::expected<bool, std::string> HeadlessBackend::is_maximized(std::string_view label) {
  return query(HeadlessOp::IsMaximized, label, [](const HeadlessWindow& w) { return w.maximized; });
}

std::expected<double, std::string> HeadlessBackend::scale_factor(std::string_view label) {
  return query(HeadlessOp::ScaleFactor, label, [this](const HeadlessWindow&) {
    return monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
  });
}

std::expected<Url, std::string> HeadlessBackend::current_url(std::string_view label) {
  return query(HeadlessOp::CurrentUrl, label, [](const HeadlessWindow& w) { return w.url; });
}

std::expected<std::optional<Monitor>, std::string> HeadlessBackend::monitor_from_point(
    std::string_view label, double x, double y) {
  // Where monitors overlap, the first in the list wins. A point outside all of them is a success
  // with an empty optional, not an error.
  return query(HeadlessOp::MonitorFromPoint, label, [&](const HeadlessWindow&) {
    for (const auto& monitor : monitors_) {
      if (monitor.contains(x, y)) return std::optional<Monitor>(monitor);
    }
    return std::optional<Monitor>();
  });
}

std::expected<void, std::string> HeadlessBackend::set_inner_size(std::string_view label,
                                                                 PhysicalSize size) {
  return request(HeadlessOp::SetInnerSize, label,
                 std::to_string(size.width) + "x" + std::to_string(size.height),
                 [&](HeadlessWindow& w) { w.inner_size = size; });
}

std::expected<void, std::string> HeadlessBackend::set_outer_position(std::string_view label,
                                                                     PhysicalPosition position) {
  return request(HeadlessOp::SetOuterPosition, label,
                 std::to_string(position.x) + "," + std::to_string(position.y),
                 [&](HeadlessWindow& w) { w.position = position; });
}

std::expected<void, std::string> HeadlessBackend::center(std::string_view label) {
  return request(HeadlessOp::Center, label, "", [this](HeadlessWindow& w) {
    if (monitors_.empty()) return;
    const Monitor& m = monitors_.front();
    // The signed casts keep the difference from wrapping when the window is larger than the
    // monitor: 1920 − 2000 halves to −40. An 800 × 600 window on a 1920 × 1080 monitor at (0, 0)
    // lands at (560, 240).
    w.position = {m.position.x + (int32_t(m.size.width) - int32_t(w.inner_size.width)) / 2,
                  m.position.y + (int32_t(m.size.height) - int32_t(w.inner_size.height)) / 2};
  });
}

std::expected<void, std::string> HeadlessBackend::maximize(std::string_view label) {
  return request(HeadlessOp::Maximize, label, "", [](HeadlessWindow& w) { w.maximized = true; });
}

std::expected<void, std::string> HeadlessBackend::unminimize(std::string_view label) {
  return request(HeadlessOp::Unminimize, label, "", [](HeadlessWindow& w) { w.minimized = false; });
}

std::expected<void, std::string> HeadlessBackend::show(std::string_view label) {
  return request(HeadlessOp::Show, label, "", [](HeadlessWindow& w) { w.visible = true; });
}

std::expected<void, std::string> HeadlessBackend::set_focus(std::string_view label) {
  return request(HeadlessOp::SetFocus, label, "", [](HeadlessWindow& w) { w.focused = true; });
}

std::expected<void, std::string> HeadlessBackend::start_dragging(std::string_view label) {
  return request(HeadlessOp::StartDragging, label, "", [](HeadlessWindow&) {});
}

std::expected<void, std::string> HeadlessBackend::set_zoom(std::string_view label, double factor) {
  return request(HeadlessOp::SetZoom, label, format_factor(factor),
                 [&](HeadlessWindow& w) { w.zoom = factor; });
}

// Acts directly on the calling thread, where close_window() posts; exit(), reached through
// destroy(), needs that to be the loop thread. A scripted failure sends no event and keeps the
// window.
std::expected<void, std::string> HeadlessBackend::close(std::string_view label) {
  if (auto failure = take_failure(HeadlessOp::Close)) return std::unexpected(*failure);
  if (!has_window(label)) return std::unexpected(window_missing(label));
  callbacks_.run_event(
      RunEvent{RunEvent::Kind::WindowEvent, std::string(label), WindowEventKind::CloseRequested});
  destroy(std::string(label));
  return {};
}

// Success means that the window was there, not that the page changed: a refusal by the navigation
// callback is not reported.
std::expected<void, std::string> HeadlessBackend::navigate(std::string_view label, const Url& url) {
  if (auto failure = take_failure(HeadlessOp::Navigate)) return std::unexpected(*failure);
  if (!has_window(label)) return std::unexpected(window_missing(label));
  go_to(label, url);
  return {};
}

// Records the event instead of running page code. The label is not checked against windows_, and
// the records stay after the window is destroyed.
void HeadlessBackend::emit_to_page(std::string_view label, std::string_view event, uint64_t handler,
                                   std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  page_events_[std::string(label)].push_back(
      {std::string(event), handler, std::string(payload_json)});
}

// Answers on the calling thread, so `done` has run by the time this returns. It is called after
// the lock is released, as it may show another dialog.
void HeadlessBackend::show_message_dialog(const MessageDialog& dialog,
                                          std::function<void(bool)> done) {
  bool answer = false;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(dialog);
    if (!message_answers_.empty()) {
      answer = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  done(answer);
}

// `done` gets an empty optional both when no answer is queued and when a test queued an empty one
// to play a cancelled picker.
void HeadlessBackend::pick_folder(std::string title,
                                  std::function<void(std::optional<FilePath>)> done) {
  std::optional<FilePath> answer;
  {
    std::lock_guard lock(mutex_);
    pickers_.push_back(std::move(title));
    if (!folder_answers_.empty()) {
      answer = std::move(folder_answers_.front());
      folder_answers_.pop_front();
    }
  }
  done(std::move(answer));
}

std::expected<void, std::string> HeadlessBackend::open_with_default_handler(
    std::string_view target) {
  if (auto failure = take_failure(HeadlessOp::Open)) return std::unexpected(*failure);
  std::lock_guard lock(mutex_);
  opened_.emplace_back(target);
  return {};
}

}  // namespace tolvo::platform
