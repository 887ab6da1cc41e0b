#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace tolvo::platform {

OsError last_os_error() { return OsError{errno}; }

std::string OsError::message() const {
  char buffer[256];
  // The GNU strerror_r returns either the buffer or a static text.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace tolvo::platform
