#pragma once

#include <nlohmann/json.hpp>

namespace tolvo::platform {

// Objects keep their keys in insertion order, so what we write reads in the
// order we built it.
using Json = nlohmann::ordered_json;

}  // namespace tolvo::platform
