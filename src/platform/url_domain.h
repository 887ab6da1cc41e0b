#pragma once

#include <expected>
#include <string>
#include <string_view>

// The URL Standard's domain to ASCII, kept apart from the host parser because
// it is a Unicode algorithm of its own (UTS #46) resting on libidn2's tables.
namespace tolvo::platform::url_domain {

// `domain` is the percent-decoded host as bytes. Returns the ASCII domain:
// lower-case, international labels as "xn--" labels. Runs UTS #46 ToASCII
// non-transitionally with CheckBidi and CheckJoiners and without CheckHyphens,
// UseSTD3ASCIIRules or VerifyDnsLength. Fails for text that is not UTF-8, for
// labels UTS #46 refuses and for an empty result; forbidden domain code points
// are left to the caller. Thread-safe. The Windows build, which has no UTS #46
// tables, takes ASCII domains without "xn--" labels alone and refuses the rest.
std::expected<std::string, std::string> to_ascii(std::string_view domain);

}  // namespace tolvo::platform::url_domain
