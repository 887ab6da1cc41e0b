#include <sodium.h>

#include "runtime/launch.h"

namespace tolvo::runtime {

std::string generate_server_token() {
  // randombytes_buf never hands out weak bytes: without a source of its own
  // it aborts. Initialising first only lets it pick the best source.
  [[maybe_unused]] const int initialised = sodium_init();
  unsigned char bytes[SERVER_TOKEN_BYTES];
  randombytes_buf(bytes, sizeof bytes);
  char hex[SERVER_TOKEN_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, SERVER_TOKEN_BYTES * 2);
}

}  // namespace tolvo::runtime
