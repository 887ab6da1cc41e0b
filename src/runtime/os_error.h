#pragma once

#include <string>
#include <system_error>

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

// An error of the standard library in the same "{message} (os error {code})"
// form, each in the words of its own category: the system's codes as OsError
// gives them, a C library error number (which the file system functions give
// on Win32) in its own.
std::string error_code_text(const std::error_code& error);

}  // namespace tolvo::runtime
