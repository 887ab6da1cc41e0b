/*
 * Ties a child process to the life of an object: destruction and move assignment both go through
 * release(), which flags the stop, ends the child and empties the members.
 */
#include "runtime/runtime_handle.h"

namespace tolvo::runtime {

RuntimeHandle::RuntimeHandle(platform::Url url, std::string token, ChildSlot child,
                             StoppedFlag stopped, uint64_t runtime_id)
    : url(std::move(url)),
      token(std::move(token)),
      child(std::move(child)),
      stopped(std::move(stopped)),
      runtime_id(runtime_id) {}

RuntimeHandle& RuntimeHandle::operator=(RuntimeHandle&& other) noexcept {
  if (this != &other) {
    // The old run must be stopped before its slot is overwritten, or this handle could no longer
    // reach its child.
    release();
    url = std::move(other.url);
    token = std::move(other.token);
    child = std::move(other.child);
    stopped = std::move(other.stopped);
    runtime_id = other.runtime_id;
  }
  return *this;
}

RuntimeHandle::~RuntimeHandle() { release(); }

void RuntimeHandle::release() noexcept {
  // A moved-from handle holds neither.
  if (stopped) stopped->exchange(true);
  if (child) stop_runtime_child(child);
  token.clear();
  child.reset();
  stopped.reset();
}

}  // namespace tolvo::runtime
