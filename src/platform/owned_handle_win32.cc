/*
 * Closes Win32 handles, folding INVALID_HANDLE_VALUE into null so that one test for emptiness is
 * enough.
 */
#include <windows.h>

#include "platform/owned_handle.h"

namespace tolvo::platform {

OwnedHandle::OwnedHandle(NativeHandle handle)
    : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

void OwnedHandle::reset() {
  if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
}

}  // namespace tolvo::platform
