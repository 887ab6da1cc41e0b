#pragma once

// The core that every handle, window and plugin object of one application
// shares, and the ways to the main thread that the framework's files use.
// Private to the framework.

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/app.h"
#include "platform/app_registries.h"

namespace tolvo::platform {

inline constexpr std::string_view kLoopClosed = "the event loop is no longer running";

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

struct PageListener {
  std::string event;
  uint64_t handler;
};

struct AppCore {
  ApplicationContext context;
  std::unique_ptr<Backend> backend;  // none in the Windows build, which has no windows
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

  void deliver_to_pages(const std::string& event, const std::string& payload) {
    for (const auto& [label, listeners] : page_listeners) {
      for (const auto& listener : listeners) {
        if (listener.event == event) backend->emit_to_page(label, event, listener.handler, payload);
      }
    }
  }
};

// Calls `method` of the backend (a member such as &Backend::inner_size, or
// anything invocable the same way) for the window `label`, with `args`, on
// the main thread. Called there, it runs at once and reports its own result.
// From another thread a request (a method that answers only success or
// failure) returns once it is posted, and a query waits for the main
// thread's answer. Fails when the main thread finds no window with the
// label, or once the event loop has ended.
template <class Method, class... Args>
auto forward_to_main(AppCore& core, std::string_view label, Method method, Args... args) {
  using Result = std::invoke_result_t<const Method&, Backend&, const std::string&, const Args&...>;
  auto call = [&core, label = std::string(label), method, args...]() -> Result {
    if (!core.backend->has_window(label)) return std::unexpected(window_missing(label));
    return std::invoke(method, *core.backend, label, args...);
  };
  if (core.on_main()) return call();
  if constexpr (std::is_void_v<typename Result::value_type>) {
    if (!core.backend->post([call] { (void)call(); })) {
      return Result(std::unexpected(std::string(kLoopClosed)));
    }
    return Result();
  } else {
    auto answer = wait_for_main<Result>(*core.backend, [call](auto reply) { reply(call()); });
    if (!answer) return Result(std::unexpected(std::string(kLoopClosed)));
    return std::move(*answer);
  }
}

// Checks the call's permission and hands it to the framework's own commands
// or the application's handler, which answer through `reply` from any thread.
// Main thread only.
void dispatch_ipc(const std::shared_ptr<AppCore>& core, std::string_view label, std::string command,
                  Json args, IpcReply reply);

}  // namespace tolvo::platform
