/*
 * Fetches the calling thread's last Win32 error and words error codes through FormatMessageW.
 */
#include <windows.h>

#include "platform/text.h"
#include "runtime/os_error.h"

namespace tolvo::runtime {

OsError last_os_error() { return OsError{static_cast<int>(GetLastError())}; }

std::string os_error_message(int code) {
  wchar_t buffer[2048];
  // Inserts such as %1 stay as they are, since no arguments are passed to fill them.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer,
                                sizeof buffer / sizeof buffer[0], nullptr);
  // Zero means failure, for instance a code the system has no message for.
  if (length == 0) return "Unknown error " + std::to_string(code);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                        buffer[length - 1] == L' ')) {
    --length;
  }
  return platform::narrow(std::wstring_view(buffer, length));
}

}  // namespace tolvo::runtime
