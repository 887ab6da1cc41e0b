#include "platform/url_domain.h"

#include "platform/text.h"

// The Windows build has no UTS #46 tables: libidn2 has no mingw-w64 build here,
// and the system's IdnToAscii follows the older IDNA2003 rules, which differ
// from the Standard's. So only the Standard's shortcut is taken, lower-casing
// an ASCII domain without "xn--" labels (all the runtime launcher ever parses),
// and every other domain is refused.
namespace tolvo::platform::url_domain {

std::expected<std::string, std::string> to_ascii(std::string_view domain) {
  std::string out;
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) break;
    out += ascii_lower(c);
  }
  const bool ace = out.starts_with("xn--") || out.find(".xn--") != std::string::npos;
  if (out.size() != domain.size() || ace) {
    return std::unexpected(std::string("invalid international domain name"));
  }
  return out;
}

}  // namespace tolvo::platform::url_domain
