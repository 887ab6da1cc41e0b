#pragma once

#include <expected>
#include <string>
#include <string_view>

// The host parser of the URL parser, kept apart because it is a parser of its own.
namespace tolvo::platform::url_host {

// Parses a host and returns its serialisation: a lower-case ASCII domain, a
// dotted-decimal IPv4 address, a bracketed IPv6 address, or, when is_opaque,
// the percent-encoded opaque host. The error is the parser's reason.
std::expected<std::string, std::string> parse(std::string_view input, bool is_opaque);

}  // namespace tolvo::platform::url_host
