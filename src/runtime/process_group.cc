#include "runtime/process_group.h"

#include <cstdio>

namespace tolvo::runtime {

std::string exit_status_text(uint32_t status) {
#ifndef _WIN32
  if (status >= SIGNAL_EXIT_STATUS && status < 2 * SIGNAL_EXIT_STATUS) {
    return "signal: " + std::to_string(status - SIGNAL_EXIT_STATUS);
  }
#endif
  // Codes with the highest bit set are NTSTATUS values, read in hexadecimal.
  if (status < 0x80000000u) return "exit code: " + std::to_string(status);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(status));
  return std::string("exit code: ") + hex;
}

}  // namespace tolvo::runtime
