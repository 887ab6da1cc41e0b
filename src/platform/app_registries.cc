/*
 * Keeps an application's managed values and event listeners, each registry behind its own mutex,
 * and lets the handle reach both through the shared core. Registration and emission meet in the
 * listener map, keyed by event name. Emitting turns the payload into text once, so every listener
 * of that emission gets the same string.
 */
#include "platform/app_registries.h"

#include "platform/app_core.h"

namespace tolvo::platform {

bool StateRegistry::add(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard guard(lock_);
  return values_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::lock_guard guard(lock_);
  auto found = values_.find(type);
  // The result shares ownership, so the value stays alive for the caller after the lock is
  // released.
  return found == values_.end() ? nullptr : found->second;
}

uint64_t EventListeners::add(std::string event, EventHandler handler) {
  uint64_t id = next_.fetch_add(1);
  std::lock_guard guard(lock_);
  listeners_[std::move(event)].emplace_back(id, std::move(handler));
  return id;
}

void EventListeners::remove(uint64_t id) {
  std::lock_guard guard(lock_);
  for (auto& [name, list] : listeners_) {
    // Ids come from one counter for all events, so the id alone identifies the entry; an unknown
    // id changes nothing.
    std::erase_if(list, [id](const auto& entry) { return entry.first == id; });
  }
}

std::expected<std::string, std::string> EventListeners::emit(std::string_view event,
                                                             const Json& payload) const {
  std::string text;
  try {
    // Serialising comes first, so a payload that fails here reaches no listener.
    text = payload.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("failed to serialize the event payload: ") + e.what());
  }
  // Handlers run from this copy, so one may listen, unlisten or emit without deadlocking on the
  // mutex. A listener removed after the copy still gets this event.
  std::vector<std::pair<uint64_t, EventHandler>> targets;
  {
    std::lock_guard guard(lock_);
    if (auto found = listeners_.find(event); found != listeners_.end()) targets = found->second;
  }
  for (const auto& [id, handler] : targets) {
    // Listeners run on whichever thread emits, often a detached one where an
    // escaping exception would end the process.
    try {
      handler(Event{id, text});
    } catch (...) {
    }
  }
  return text;
}

// The handle's part that every build has ------------------------------------

const ApplicationContext& AppHandle::context() const { return core_->context; }
PathResolver AppHandle::path() const { return PathResolver{core_->context.config.identifier}; }

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  return core_->states.add(type, std::move(value));
}

std::shared_ptr<void> AppHandle::find_any(std::type_index type) const {
  return core_->states.find(type);
}

uint64_t AppHandle::listen(std::string event, EventHandler handler) const {
  return core_->listeners.add(std::move(event), std::move(handler));
}

void AppHandle::unlisten(uint64_t id) const { core_->listeners.remove(id); }

}  // namespace tolvo::platform
