#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <cstdlib>

#include "runtime/launch.h"

namespace tolvo::runtime {

std::string generate_server_token() {
  unsigned char bytes[SERVER_TOKEN_BYTES];
  // The system-preferred generator needs no algorithm handle. It fails only
  // on bad arguments; a run must never get a weak token, so that ends the process.
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::abort();
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(SERVER_TOKEN_BYTES * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(DIGITS[byte >> 4]);
    hex.push_back(DIGITS[byte & 0x0F]);
  }
  SecureZeroMemory(bytes, sizeof bytes);
  return hex;
}

}  // namespace tolvo::runtime
