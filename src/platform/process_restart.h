#pragma once

#include <filesystem>

namespace tolvo::platform {

// Starts `program` with the arguments this process was given, in place of the
// running process. Ends the process if that fails.
[[noreturn]] void restart_process(const std::filesystem::path& program);

}  // namespace tolvo::platform
