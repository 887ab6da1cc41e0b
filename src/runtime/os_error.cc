/*
 * Formats error codes as text; both paths end in the same suffix with the decimal code, whichever
 * source supplies the message.
 */
#include "runtime/os_error.h"

namespace tolvo::runtime {

std::string OsError::text() const {
  return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string error_code_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return OsError{error.value()}.text();
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace tolvo::runtime
