#pragma once

// A joinable thread with a name and a stack size of its own, for the rare
// work that needs more stack than the platform's default.

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tolvo::platform {

class SizedThread {
 public:
  // Starts `body` on a new thread; the error is the operating system's.
  static std::expected<SizedThread, std::string> spawn(std::string name, std::size_t stack_size,
                                                       std::function<void()> body);
  SizedThread(SizedThread&&) noexcept;
  // Assigning over a running thread would free the state it still uses.
  SizedThread& operator=(SizedThread&&) = delete;
  ~SizedThread();

  // Waits for the thread; the exception it ended with, if any.
  std::exception_ptr join();

  struct State;

 private:
  explicit SizedThread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolvo::platform
