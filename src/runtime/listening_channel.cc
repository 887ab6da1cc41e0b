/*
 * Passes URLs between two threads through one shared state, a queue and two liveness flags guarded
 * by its mutex. Sending and closing the sender each change that state under the lock, then wake
 * the receiver. An end that was moved from or closed holds no state, so its calls return at once.
 */
#include "runtime/listening_channel.h"

namespace tolvo::runtime {

ListeningSender& ListeningSender::operator=(ListeningSender&& other) noexcept {
  if (this != &other) {
    // Without this the old channel's receiver would go on seeing a live sender and wait out its
    // whole limit.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool ListeningSender::send(platform::Url url) {
  if (!state_) return false;
  {
    std::lock_guard guard(state_->lock);
    if (!state_->receiver_alive) return false;
    state_->urls.push_back(std::move(url));
  }
  state_->sent.notify_one();
  return true;
}

void ListeningSender::close() {
  if (!state_) return;
  {
    std::lock_guard guard(state_->lock);
    state_->sender_alive = false;
  }
  state_->sent.notify_one();
  state_.reset();
}

ListeningReceiver& ListeningReceiver::operator=(ListeningReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

std::expected<platform::Url, ReceiveFailure> ListeningReceiver::receive_for(
    std::chrono::steady_clock::duration limit) {
  if (!state_) return std::unexpected(ReceiveFailure::closed);
  std::unique_lock guard(state_->lock);
  const bool ready = state_->sent.wait_for(
      guard, limit, [this] { return !state_->urls.empty() || !state_->sender_alive; });
  if (!ready) return std::unexpected(ReceiveFailure::timed_out);
  // The queue decides, not the flag: with one URL queued and the sender gone, this call returns
  // the URL and the next one gives closed.
  if (state_->urls.empty()) return std::unexpected(ReceiveFailure::closed);
  platform::Url url = std::move(state_->urls.front());
  state_->urls.pop_front();
  return url;
}

void ListeningReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard guard(state_->lock);
    state_->receiver_alive = false;
    // Nobody will read them.
    state_->urls.clear();
  }
  state_.reset();
}

std::pair<ListeningSender, ListeningReceiver> make_listening_channel() {
  auto state = std::make_shared<ListeningChannelState>();
  return {ListeningSender(state), ListeningReceiver(state)};
}

}  // namespace tolvo::runtime
