#include "main/commands.h"

namespace tolvo::shell {

// The shell's commands arrive with their own bodies; until then no call is handled.
bool dispatch_command(platform::Invoke&) { return false; }

}  // namespace tolvo::shell
