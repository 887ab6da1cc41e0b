#include <unistd.h>

#include "platform/owned_handle.h"

namespace tolvo::platform {

OwnedHandle::OwnedHandle(NativeHandle handle) : handle_(handle < 0 ? -1 : handle) {}

void OwnedHandle::reset() {
  // Linux releases the descriptor even when close reports EINTR, so no retry.
  if (handle_ >= 0) ::close(std::exchange(handle_, -1));
}

}  // namespace tolvo::platform
