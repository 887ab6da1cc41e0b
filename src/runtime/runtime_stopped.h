#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace tolvo::runtime {

// The notice that a ready runtime ended without the shell asking; the payload
// of "runtime-process-stopped".
struct RuntimeStopped {
  uint64_t runtime_id = 0;
  // The exit status text, or "failed to inspect daemon: {}".
  std::string status;
};

// {"runtimeId":N,"status":"..."}, keys in this order.
platform::Json runtime_stopped_json(const RuntimeStopped& notice);

// Reads one JSON value: an object with both keys in any order (other keys are
// skipped, a repeated key is refused) or an array of exactly the id and the
// text. The id must be a non-negative integer that fits in 64 bits.
std::expected<RuntimeStopped, std::string> read_runtime_stopped(std::string_view payload);

}  // namespace tolvo::runtime
