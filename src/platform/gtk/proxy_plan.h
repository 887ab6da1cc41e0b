#pragma once

// Which proxy settings the web engine gets, so that pages from the loopback
// (127.0.0.0/8, [::1], localhost) always connect directly while other traffic
// keeps the user's proxies. Pure: the answers of the system's proxy resolver
// come in, the settings go out.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::platform {

// Addresses asked about to learn whether the resolver would proxy the loopback.
extern const std::vector<std::string> LOOPBACK_PROBE_URLS;
// Asked about per scheme to learn the proxy for hosts off the loopback.
extern const std::map<std::string, std::string> OUTSIDE_PROBE_URLS;

// What the resolver answered: its first proxy URI ("direct://" for none), or
// nothing when the lookup failed.
struct ProxyAnswers {
  std::vector<std::optional<std::string>> loopback;           // one per LOOPBACK_PROBE_URLS entry
  std::map<std::string, std::optional<std::string>> outside;  // by scheme
};

struct ProxyPlan {
  // The engine's own resolver already connects the loopback directly; it keeps
  // every rule of the user's settings, automatic configuration included.
  bool keep_default = true;
  // Otherwise fixed settings: a proxy per scheme, direct for everything else
  // and for the hosts in `ignore_hosts`.
  std::map<std::string, std::string> scheme_proxies;
  std::vector<std::string> ignore_hosts;
};

// `no_proxy` is the user's list of hosts that connect directly (the no_proxy
// environment variable: names, addresses or ranges, separated by commas).
ProxyPlan plan_proxy(const ProxyAnswers& answers, std::string_view no_proxy);

}  // namespace tolvo::platform
