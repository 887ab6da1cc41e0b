/*
 * Runs queued jobs on detached threads that share ownership of the pool's state, so they may
 * outlive the pool. submit wakes an idle worker or starts a new one. A worker ends after ten idle
 * seconds, or once stopping is set and the queue is empty.
 */
#include "platform/tasks.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tolvo::platform {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(10);
}

struct ThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  bool stopping = false;

  void worker() {
    std::unique_lock lock(mutex);
    while (true) {
      if (queue.empty()) {
        if (stopping) return;
        ++idle;
        bool woke =
            work_ready.wait_for(lock, kIdleLifetime, [&] { return !queue.empty() || stopping; });
        --idle;
        if (!woke) return;
        continue;
      }
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      // Frees what the job captured while the mutex is open, since a destructor there may call
      // submit.
      job = nullptr;
      lock.lock();
    }
  }
};

ThreadPool::ThreadPool() : shared_(std::make_shared<Shared>()) {}

ThreadPool::~ThreadPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work_ready.notify_all();
}

void ThreadPool::submit(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  shared_->queue.push_back(std::move(job));
  // The new job is already counted: one idle worker and two queued jobs start another thread.
  if (shared_->idle >= shared_->queue.size()) {
    shared_->work_ready.notify_one();
    return;
  }
  lock.unlock();
  std::thread([shared = shared_] { shared->worker(); }).detach();
}

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace tolvo::platform
