#pragma once

// The channel on which the standard-output reader hands the runtime's
// listening URL to the readiness wait: unbounded, one sender, one receiver.
// Dropping the sender closes it, and URLs sent before stay receivable;
// dropping the receiver makes later sends fail.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/url.h"

namespace tolvo::runtime {

struct ListeningChannelState {
  std::mutex lock;
  std::condition_variable sent;
  std::deque<platform::Url> urls;
  bool sender_alive = true;
  bool receiver_alive = true;
};

class ListeningSender {
 public:
  explicit ListeningSender(std::shared_ptr<ListeningChannelState> state)
      : state_(std::move(state)) {}
  ListeningSender(ListeningSender&&) noexcept = default;
  ListeningSender& operator=(ListeningSender&& other) noexcept;
  ~ListeningSender() { close(); }

  // False when the receiver is gone; the URL is then dropped.
  bool send(platform::Url url);

 private:
  void close();
  std::shared_ptr<ListeningChannelState> state_;
};

enum class ReceiveFailure { timed_out, closed };

class ListeningReceiver {
 public:
  explicit ListeningReceiver(std::shared_ptr<ListeningChannelState> state)
      : state_(std::move(state)) {}
  ListeningReceiver(ListeningReceiver&&) noexcept = default;
  ListeningReceiver& operator=(ListeningReceiver&& other) noexcept;
  ~ListeningReceiver() { close(); }

  // The next URL, waiting at most `limit` for one. `closed` only once the
  // sender is gone and every URL it sent has been received.
  std::expected<platform::Url, ReceiveFailure> receive_for(
      std::chrono::steady_clock::duration limit);

 private:
  void close();
  std::shared_ptr<ListeningChannelState> state_;
};

std::pair<ListeningSender, ListeningReceiver> make_listening_channel();

}  // namespace tolvo::runtime
