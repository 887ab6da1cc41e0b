#pragma once

// Interim form of the run handles: the shell's fields only. The child slot
// and stopped flag join them with the process group's exit watcher.

#include <cstdint>
#include <string>

#include "platform/url.h"

namespace tolvo::runtime {

struct RuntimeHandle {
  platform::Url url;
  std::string token;
  uint64_t runtime_id = 0;
};

struct LaunchingRuntime {
  uint64_t generation = 0;
};

}  // namespace tolvo::runtime
