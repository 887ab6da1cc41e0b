#pragma once

// The task runtime: an asynchronous pool for tasks and a separate pool for
// blocking work (dialogs, file system, process waits), so that a task waiting
// on a blocking job never starves the jobs it waits for.

#include <condition_variable>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvo::platform {

// A pool that grows a thread whenever work arrives and no thread is idle, and
// lets idle threads go after a while. Threads are detached: work still running
// when the process ends ends with it.
class ThreadPool {
 public:
  ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  void submit(std::function<void()> job);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Text of a job that ended by throwing (the job "panicked").
std::string describe_exception(std::exception_ptr error);

template <class T>
class JoinHandle {
 public:
  using Result = std::expected<T, std::string>;

  JoinHandle() = default;

  // Blocks until the job has ended. A job that threw gives the failure text.
  Result join() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Forgets the job; it still runs to its end.
  void detach() { state_.reset(); }

  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class TaskRuntime {
 public:
  template <class F>
  auto spawn(F&& job) {
    return run_on(async_pool_, std::forward<F>(job));
  }

  template <class F>
  auto spawn_blocking(F&& job) {
    return run_on(blocking_pool_, std::forward<F>(job));
  }

 private:
  template <class F>
  static auto run_on(ThreadPool& pool, F&& job) {
    using R = std::invoke_result_t<std::decay_t<F>>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Handle = JoinHandle<Value>;
    auto state = std::make_shared<typename Handle::State>();
    pool.submit([state, job = std::forward<F>(job)]() mutable {
      std::optional<typename Handle::Result> result;
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          result.emplace(Value{});
        } else {
          result.emplace(job());
        }
      } catch (...) {
        result.emplace(std::unexpected(describe_exception(std::current_exception())));
      }
      std::lock_guard lock(state->mutex);
      state->result = std::move(result);
      state->done.notify_all();
    });
    return Handle(std::move(state));
  }

  ThreadPool async_pool_;
  ThreadPool blocking_pool_;
};

}  // namespace tolvo::platform
