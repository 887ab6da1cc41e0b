#pragma once

#include <utility>

namespace tolvo::platform {

#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
inline constexpr NativeHandle INVALID_NATIVE_HANDLE = nullptr;
#else
using NativeHandle = int;  // a file descriptor
inline constexpr NativeHandle INVALID_NATIVE_HANDLE = -1;
#endif

// Sole owner of one operating-system handle; closes it when dropped or reset.
// A moved-from handle is empty. On Win32 INVALID_HANDLE_VALUE is taken as empty.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(NativeHandle handle);
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  ~OwnedHandle() { reset(); }

  NativeHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_NATIVE_HANDLE; }

  // Gives up ownership without closing.
  NativeHandle release() { return std::exchange(handle_, INVALID_NATIVE_HANDLE); }

  // Closes the handle, ignoring a failure of the close.
  void reset();

 private:
  NativeHandle handle_ = INVALID_NATIVE_HANDLE;
};

}  // namespace tolvo::platform
