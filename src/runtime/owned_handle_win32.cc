/*
 * Stores INVALID_HANDLE_VALUE as null, so that reset has one empty value to test before closing.
 */
#include <windows.h>

#include "runtime/owned_handle.h"

namespace tolvo::runtime {

OwnedHandle::OwnedHandle(NativeHandle handle)
    : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

void OwnedHandle::reset() {
  if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
}

}  // namespace tolvo::runtime
