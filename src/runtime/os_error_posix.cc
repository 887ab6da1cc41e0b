#include <cerrno>
#include <cstring>

#include "runtime/os_error.h"

namespace tolvo::runtime {

OsError last_os_error() { return OsError{errno}; }

std::string os_error_message(int code) {
  char buffer[256];
  // The GNU strerror_r returns either the buffer or a static text.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace tolvo::runtime
