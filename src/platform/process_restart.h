#pragma once

namespace tolvo::platform {

// Starts this program again with the arguments it was given, in place of the
// running process. Ends the process if that fails.
[[noreturn]] void restart_process();

}  // namespace tolvo::platform
