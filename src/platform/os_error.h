#pragma once

// The one place where an error code of the operating system becomes text.

#include <string>
#include <system_error>

namespace tolvo::platform {

// An error code of the operating system: errno on POSIX, GetLastError (or the
// code a call returned) on Win32.
struct OsError {
  int code = 0;

  // The system's own message for the code, without trailing line breaks;
  // empty where the system has none (POSIX always has one).
  std::string message() const;
  // "{message} (os error {code})", the message being "Unknown error {code}"
  // where the system has none.
  std::string text() const;
};

// The error of the calling thread's last failed system call.
OsError last_os_error();

// An error of the standard library in the same "{message} (os error {code})"
// form, each in the words of its own category: the system's codes as OsError
// gives them, a C library error number (which the file system functions give
// on Win32) in its own.
std::string error_code_text(const std::error_code& error);

}  // namespace tolvo::platform
