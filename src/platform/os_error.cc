/*
 * Puts an error into words with its number attached, so a code for which the system has no message
 * still yields a readable text.
 */
#include "platform/os_error.h"

namespace tolvo::platform {

std::string OsError::text() const {
  std::string shown = message();
  if (shown.empty()) shown = "Unknown error " + std::to_string(code);
  return shown + " (os error " + std::to_string(code) + ")";
}

std::string error_code_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return OsError{error.value()}.text();
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace tolvo::platform
