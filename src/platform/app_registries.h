#pragma once

// The two registries of an application that every build of its core has:
// managed state, one value per type, and the application's own listeners of
// app-wide events. Both may be used from any thread. app_registries.cc also
// holds the application handle's methods that every build shares.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/app.h"

namespace tolvo::platform {

class StateRegistry {
 public:
  // False when the type already has a value, which is kept.
  bool add(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class EventListeners {
 public:
  uint64_t add(std::string event, EventHandler handler);
  void remove(uint64_t id);
  // Serialises the payload and runs the event's listeners with it on the
  // calling thread, none of them under the lock; one that throws does not stop
  // the others. Returns the payload's text, or why it could not be written.
  std::expected<std::string, std::string> emit(std::string_view event, const Json& payload) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::vector<std::pair<uint64_t, EventHandler>>, std::less<>> listeners_;
  std::atomic<uint64_t> next_{1};
};

}  // namespace tolvo::platform
