/*
 * Runs a function on a pthread whose stack size the caller picks. The new thread gets a plain
 * pointer to the heap-allocated state, so moving the SizedThread leaves that state in place, and
 * join or the destructor waits for the thread before the state is freed.
 */
#include <pthread.h>

#include "platform/os_error.h"
#include "platform/thread.h"

namespace tolvo::platform {

struct SizedThread::State {
  pthread_t thread{};
  bool joinable = false;
  std::string name;
  std::function<void()> body;
  std::exception_ptr error;
};

namespace {
void* thread_main(void* arg) {
  auto* state = static_cast<SizedThread::State*>(arg);
  // Linux allows 15 bytes and a terminating zero; a longer name would be refused whole.
  pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  try {
    state->body();
  } catch (...) {
    // An exception that left the thread function would end the process, so it is kept for join.
    state->error = std::current_exception();
  }
  return nullptr;
}
}  // namespace

std::expected<SizedThread, std::string> SizedThread::spawn(std::string name, std::size_t stack_size,
                                                           std::function<void()> body) {
  auto state = std::make_unique<State>();
  state->name = std::move(name);
  state->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_create(&state->thread, &attr, thread_main, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::unexpected(OsError{rc}.text());
  }
  state->joinable = true;
  return SizedThread(std::move(state));
}

SizedThread::SizedThread(std::unique_ptr<State> state) : state_(std::move(state)) {}
SizedThread::SizedThread(SizedThread&&) noexcept = default;

SizedThread::~SizedThread() {
  // The thread uses its state until it ends, so the state must outlive it.
  if (state_ && state_->joinable) pthread_join(state_->thread, nullptr);
}

std::exception_ptr SizedThread::join() {
  // A second call gives null even if the first returned an exception.
  if (!state_ || !state_->joinable) return nullptr;
  pthread_join(state_->thread, nullptr);
  state_->joinable = false;
  return state_->error;
}

}  // namespace tolvo::platform
