#include "runtime/os_error.h"

namespace tolvo::runtime {

std::string OsError::text() const {
  return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolvo::runtime
