#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::platform {

// A URL as the WHATWG URL Standard parses and serialises it. Internationalised
// domain names are not supported: a host that is not ASCII after percent-decoding
// fails to parse.
class Url {
 public:
  // The error is the parser's reason, such as "invalid port number".
  static std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }
  std::string_view scheme() const { return scheme_; }
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }
  // The serialised host (an IPv6 address in brackets); absent when the URL has none.
  std::optional<std::string_view> host() const;
  // Absent when it is the scheme's default or there is none.
  std::optional<uint16_t> port() const { return port_; }
  // The port, else the special scheme's default port.
  std::optional<uint16_t> effective_port() const;
  // The serialised path: "/a/b", or the opaque path.
  std::string_view path() const { return path_; }
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;
  // ASCII serialisation of the origin; "null" for an opaque origin.
  std::string origin() const;

  // These behave as the standard's pathname, search and hash setters.
  void set_path(std::string_view path);
  void set_query(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  struct Parser;

  Url() = default;
  void serialise();
  void strip_trailing_spaces_from_opaque_path();
  void set_component(std::optional<std::string>& part, std::optional<std::string_view> value,
                     char marker, bool query);

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> segments_;  // the path unless it is opaque
  std::string path_;                   // serialised path, or the opaque path itself
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

}  // namespace tolvo::platform
