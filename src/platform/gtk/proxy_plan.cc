/*
 * Turns the proxy resolver's answers into settings for the web engine. If every loopback probe was
 * answered as direct, the default resolver stays; otherwise the plan lists fixed proxies per
 * scheme and the hosts that bypass them.
 */
#include "platform/gtk/proxy_plan.h"

#include <algorithm>

namespace tolvo::platform {

namespace {

constexpr std::string_view kDirect = "direct://";

// A failed lookup holds no value and so does not count as direct.
bool is_direct(const std::optional<std::string>& answer) { return answer && *answer == kDirect; }

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

const std::vector<std::string> LOOPBACK_PROBE_URLS = {"http://127.0.0.1/", "http://localhost/",
                                                      "http://[::1]/"};
// A reserved name: no rule of the user's can be about it in particular.
const std::map<std::string, std::string> OUTSIDE_PROBE_URLS = {
    {"http", "http://proxy-probe.invalid/"}, {"https", "https://proxy-probe.invalid/"}};

// The emptiness check matters because all_of is true for an empty list. One failed probe among
// three is enough to switch to fixed settings.
ProxyPlan plan_proxy(const ProxyAnswers& answers, std::string_view no_proxy) {
  ProxyPlan plan;
  // A failed lookup may hide a proxy; only an answer of "direct" is trusted.
  if (!answers.loopback.empty() && std::ranges::all_of(answers.loopback, is_direct)) return plan;
  plan.keep_default = false;
  for (const auto& [scheme, answer] : answers.outside) {
    // A scheme left out here connects directly.
    if (answer && !answer->empty() && !is_direct(answer)) plan.scheme_proxies[scheme] = *answer;
  }
  plan.ignore_hosts = {"localhost", "127.0.0.0/8", "::1"};
  // With "a.example, ,localhost", a.example is added, the blank entry is skipped and localhost is
  // already present. Without a comma, substr takes the whole rest and the loop ends.
  while (!no_proxy.empty()) {
    auto comma = no_proxy.find(',');
    std::string_view entry = trim(no_proxy.substr(0, comma));
    if (!entry.empty() && std::ranges::find(plan.ignore_hosts, entry) == plan.ignore_hosts.end()) {
      plan.ignore_hosts.emplace_back(entry);
    }
    no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
  }
  return plan;
}

}  // namespace tolvo::platform
