/*
 * Checks the parts an access decision is made of, from the smallest up: glob matching, remote URL
 * patterns, the test for the application's own origin, and the resolution of capabilities into
 * grants and scopes. The last test then uses such a resolved authority to answer calls from
 * concrete windows and pages.
 */
#include "platform/acl.h"

#include <gtest/gtest.h>

namespace tolvo::platform {
namespace {

TEST(Glob, MatchesStarsAndQuestionMarks) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"ma*", "main", true},
      {"*", "", true},
      {"http://*", "http://x/y", true},
      {"http://*", "https://x", false},
      {"mailto:*", "mailto:a@b", true},
      {"m?in", "main", true},
      {"*n", "main", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
  };
  // The pattern must cover the whole text, so "main" does not match "main2". A star may stand for
  // nothing, and "a*b*c" fails on "aXbY" because no c is left for the end.
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  }
}

TEST(RemoteUrlPattern, MatchesSchemeHostAndPort) {
  auto any = RemoteUrlPattern::parse("http://127.0.0.1:*");
  ASSERT_TRUE(any);
  struct Case {
    const char* url;
    bool match;
  } cases[] = {
      {"http://127.0.0.1:5173/app?x#y", true},
      {"http://127.0.0.1/", true},
      {"http://127.1:9/", true},
      {"https://127.0.0.1:5173/", false},
      {"http://localhost:5173/", false},
      {"http://[::1]:5173/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(any->matches(*Url::parse(c.url)), c.match) << c.url;
  }
  // 80 is the default port of http, so a URL that names no port matches and one with port 81 does
  // not.
  auto fixed = RemoteUrlPattern::parse("http://127.0.0.1:80");
  ASSERT_TRUE(fixed);
  EXPECT_TRUE(fixed->matches(*Url::parse("http://127.0.0.1/")));
  EXPECT_FALSE(fixed->matches(*Url::parse("http://127.0.0.1:81/")));
  EXPECT_FALSE(RemoteUrlPattern::parse("127.0.0.1:*"));
}

TEST(RemoteUrlPattern, BracketedIpv6HostWithAndWithoutPort) {
  // The colons inside the brackets belong to the address and must not be taken for the start of a
  // port. Without a port the pattern stands for the default one, which is why 8080 is refused.
  auto bare = RemoteUrlPattern::parse("http://[::1]");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->host, "[::1]");
  EXPECT_TRUE(bare->matches(*Url::parse("http://[::1]/x")));
  EXPECT_FALSE(bare->matches(*Url::parse("http://[::1]:8080/")));
  auto any = RemoteUrlPattern::parse("http://[::1]:*");
  ASSERT_TRUE(any) << any.error();
  EXPECT_EQ(any->host, "[::1]");
  EXPECT_TRUE(any->matches(*Url::parse("http://[::1]:8080/")));
}

TEST(AssetOrigin, OnlyTheRunningBackendsSchemeAndHost) {
  // The port is ignored but the host must match exactly. URL parsing keeps the case of a host
  // under a custom scheme, so LocalHost stays different, and "tolvo:localhost" has no host at all.
  Url custom = *Url::parse("tolvo://localhost/");
  struct Case {
    const char* page;
    bool own;
  } cases[] = {
      {"tolvo://localhost/", true},      {"tolvo://localhost/index.html?x#y", true},
      {"tolvo://localhost:8080/", true}, {"tolvo://LocalHost/", false},
      {"tolvo:localhost", false},        {"http://tolvo.localhost/", false},
      {"http://localhost/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_on_asset_origin(*Url::parse(c.page), custom), c.own) << c.page;
  }
  Url http = *Url::parse("http://tolvo.localhost/");
  EXPECT_TRUE(is_on_asset_origin(*Url::parse("http://tolvo.localhost:5173/x"), http));
  EXPECT_FALSE(is_on_asset_origin(*Url::parse("tolvo://localhost/"), http));
}

TEST(ResolveAuthority, GrantsFollowCapabilitiesInOrder) {
  std::map<std::string, Manifest, std::less<>> manifests;
  // The braces give the identifier, no description, the allowed command and no denied ones.
  manifests[std::string(kAppManifestKey)].permissions["allow-go"] = {"allow-go", {}, {"go"}, {}};
  manifests["plugin"].permissions["allow-open"] = {"allow-open", {}, {"plugin.open"}, {}};
  Capability local{"local", {"main"}, {}, ExecutionContext::Local, {}, {{"allow-go", {}}}};
  Capability remote{
      "remote",
      {"main"},
      {},
      ExecutionContext::Remote,
      {"http://127.0.0.1:*"},
      {{"allow-go", {}}, {"plugin:allow-open", ResolvedScope{{Json{{"url", "a*"}}}, {}}}}};
  auto authority = resolve_authority(manifests, {local, remote});
  ASSERT_TRUE(authority) << authority.error();
  // Both capabilities grant "go", so it has one grant from each, in the order they were passed.
  // The size is asserted first because the next line indexes the list.
  ASSERT_EQ(authority->allowed_commands["go"].size(), 2u);
  EXPECT_EQ(authority->allowed_commands["go"][0].context, ExecutionContext::Local);
  // Scope ids start at 1. Only the permission that came with a scope gets one.
  EXPECT_EQ(authority->allowed_commands["plugin.open"][0].scope_id, 1u);

  Url page = *Url::parse("http://127.0.0.1:3000/");
  // The window name and the page's URL both have to fit the remote capability. The same page in
  // the window "other" is refused below.
  auto access = authority->resolve_access("plugin.open", CallerInfo{"main", "main", &page, false});
  ASSERT_TRUE(access);
  ASSERT_NE(access->scope, nullptr);
  EXPECT_EQ(access->scope->allow[0]["url"], "a*");
  EXPECT_FALSE(
      authority->resolve_access("plugin.open", CallerInfo{"other", "other", &page, false}));

  // A reference to a permission that no manifest holds fails the whole resolution instead of being
  // dropped.
  Capability broken{"broken", {"main"}, {}, ExecutionContext::Local, {}, {{"missing", {}}}};
  EXPECT_FALSE(resolve_authority(manifests, {broken}));
}

}  // namespace
}  // namespace tolvo::platform
