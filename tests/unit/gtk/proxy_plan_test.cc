/*
 * Checks how the proxy answers for the loopback and for http and https become either the engine's
 * default or fixed settings. The answers are given by hand, so neither a resolver nor a network is
 * involved. The fixed plan always exempts the loopback and then adds the user's own exceptions.
 */
#include "platform/gtk/proxy_plan.h"

#include <gtest/gtest.h>

namespace tolvo::platform {
namespace {

using std::nullopt;

constexpr const char* kDirect = "direct://";

// An answer of nullopt stands for a lookup that failed, which is different from one that said to
// connect directly.
ProxyAnswers answers(std::vector<std::optional<std::string>> loopback,
                     std::optional<std::string> http, std::optional<std::string> https) {
  return {std::move(loopback), {{"http", std::move(http)}, {"https", std::move(https)}}};
}

TEST(ProxyPlan, TheEnginesDefaultStaysOnlyWhereTheResolverAlreadyConnectsTheLoopbackDirectly) {
  struct Case {
    const char* name;
    ProxyAnswers answers;
    bool keep_default;
  };
  const Case cases[] = {
      {"no proxy anywhere", answers({kDirect, kDirect, kDirect}, kDirect, kDirect), true},
      {"a proxy that exempts the loopback",
       answers({kDirect, kDirect, kDirect}, "http://proxy:3128", "http://proxy:3128"), true},
      {"the loopback proxied", answers({"http://proxy:3128", kDirect, kDirect}, kDirect, kDirect),
       false},
      {"only [::1] proxied", answers({kDirect, kDirect, "socks5://proxy:1080"}, kDirect, kDirect),
       false},
      // A lookup that failed may hide a proxy.
      {"a failed lookup", answers({kDirect, nullopt, kDirect}, kDirect, kDirect), false},
      {"no answers at all", answers({}, nullopt, nullopt), false},
  };
  // The default is kept only when there are loopback answers and all of them are direct. What http
  // and https answer does not matter, as the case with the exempted loopback shows.
  for (const Case& c : cases) {
    EXPECT_EQ(plan_proxy(c.answers, "").keep_default, c.keep_default) << c.name;
  }
}

TEST(ProxyPlan, FixedSettingsCarryTheUsersProxiesAndExemptTheLoopbackAndItsNoProxyHosts) {
  // The list is split at commas, trimmed and stripped of its empty entry. Its "localhost" is
  // already among the three fixed hosts and is not added twice, so five entries become three more
  // hosts.
  ProxyPlan plan = plan_proxy(answers({"http://proxy:3128", "http://proxy:3128", kDirect},
                                      "http://proxy:3128", "socks5://tunnel:1080"),
                              " intranet.example, .corp.example ,,10.0.0.0/8,localhost");
  EXPECT_FALSE(plan.keep_default);
  EXPECT_EQ(plan.scheme_proxies,
            (std::map<std::string, std::string>{{"http", "http://proxy:3128"},
                                                {"https", "socks5://tunnel:1080"}}));
  EXPECT_EQ(plan.ignore_hosts,
            (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1", "intranet.example",
                                      ".corp.example", "10.0.0.0/8"}));

  // A scheme the resolver connects directly, or could not answer for, gets no proxy.
  plan = plan_proxy(answers({"http://proxy:3128"}, kDirect, nullopt), "");
  EXPECT_TRUE(plan.scheme_proxies.empty());
  EXPECT_EQ(plan.ignore_hosts, (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
}

}  // namespace
}  // namespace tolvo::platform
