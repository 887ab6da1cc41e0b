#include "main/updates.h"

namespace tolvo::shell {

// Updates arrive with the self-updater; until then the check finds nothing to do.
void check_for_update_on_startup(platform::AppHandle) {}

void install_update(platform::Invoke call) {
  call.resolver.reject("Updates are not available in this build.");
}

}  // namespace tolvo::shell
