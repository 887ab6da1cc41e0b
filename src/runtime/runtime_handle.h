#pragma once

#include <cstdint>
#include <string>

#include "platform/url.h"
#include "runtime/child_slot.h"

namespace tolvo::runtime {

// A ready runtime, owned by whoever installed it. Dropping a handle or
// assigning over it stops its process group: the stopped flag is set first,
// so the exit watcher never reports a stop the shell made itself.
struct RuntimeHandle {
  platform::Url url;
  std::string token;
  ChildSlot child;
  StoppedFlag stopped;
  uint64_t runtime_id = 0;

  RuntimeHandle(platform::Url url, std::string token, ChildSlot child, StoppedFlag stopped,
                uint64_t runtime_id);
  RuntimeHandle(RuntimeHandle&& other) noexcept = default;
  RuntimeHandle& operator=(RuntimeHandle&& other) noexcept;
  RuntimeHandle(const RuntimeHandle&) = delete;
  RuntimeHandle& operator=(const RuntimeHandle&) = delete;
  ~RuntimeHandle();

 private:
  // Blocks until the group's main process has ended.
  void release() noexcept;
};

}  // namespace tolvo::runtime
