#pragma once

#include <string>

namespace tolvo::runtime {

// An error code of the operating system: errno on POSIX, GetLastError (or the
// code a call returned) on Win32.
struct OsError {
  int code = 0;

  // "{message} (os error {code})", the message being the system's own text.
  std::string text() const;
};

// The error of the calling thread's last failed system call.
OsError last_os_error();

// The system's message for a code, without trailing line breaks.
std::string os_error_message(int code);

}  // namespace tolvo::runtime
