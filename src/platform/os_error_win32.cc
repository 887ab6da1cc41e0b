/*
 * Fetches the calling thread's last Win32 error code and the system's wording for a code, trimmed
 * at the end.
 */
#include <windows.h>

#include "platform/os_error.h"
#include "platform/text.h"

namespace tolvo::platform {

OsError last_os_error() { return OsError{static_cast<int>(GetLastError())}; }

std::string OsError::message() const {
  wchar_t buffer[2048];
  // Some system messages hold %1 placeholders and no arguments are passed here, so inserts must be
  // ignored. A failed lookup returns 0, which leaves an empty text.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer,
                                sizeof buffer / sizeof buffer[0], nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                        buffer[length - 1] == L' ')) {
    --length;
  }
  return narrow(std::wstring_view(buffer, length));
}

}  // namespace tolvo::platform
