#include "context/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "context/application_context.h"

namespace tolvo::context {
namespace {

using platform::ExecutionContext;

// The context is built on the first call and lives until the process ends, so the returned
// reference stays valid and the tests share one resolution.
const platform::RuntimeAuthority& authority() {
  static const auto context = generate_context(bootstrap_assets());
  return context.authority;
}

TEST(AppManifest, TwelvePermissionsTwoPerShellCommand) {
  const auto& manifests = authority().manifests;
  auto found = manifests.find(platform::kAppManifestKey);
  ASSERT_NE(found, manifests.end());
  const platform::Manifest& manifest = found->second;
  EXPECT_FALSE(manifest.default_permission);
  EXPECT_TRUE(manifest.permission_sets.empty());
  EXPECT_FALSE(manifest.scope_schema);

  struct Row {
    const char* command;
    const char* allow;
    const char* deny;
  } rows[] = {
      {"bootstrap_state", "allow-bootstrap-state", "deny-bootstrap-state"},
      {"change_zoom", "allow-change-zoom", "deny-change-zoom"},
      {"choose_workspace", "allow-choose-workspace", "deny-choose-workspace"},
      {"install_update", "allow-install-update", "deny-install-update"},
      {"open_logs", "allow-open-logs", "deny-open-logs"},
      {"restart_runtime", "allow-restart-runtime", "deny-restart-runtime"},
  };
  // Six rows with an allow and a deny entry each make 12. As each of these names is looked up
  // below, the count also rules out a permission that is not listed.
  ASSERT_EQ(manifest.permissions.size(), 12u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    // at() throws on an absent name, which fails the test instead of adding an empty entry.
    const auto& allow = manifest.permissions.at(row.allow);
    EXPECT_EQ(allow.identifier, row.allow);
    EXPECT_EQ(allow.allow, std::vector<std::string>{row.command});
    EXPECT_TRUE(allow.deny.empty());
    EXPECT_FALSE(allow.description);
    const auto& deny = manifest.permissions.at(row.deny);
    EXPECT_EQ(deny.identifier, row.deny);
    EXPECT_TRUE(deny.allow.empty());
    EXPECT_EQ(deny.deny, std::vector<std::string>{row.command});
    EXPECT_FALSE(deny.description);
  }
}

TEST(Capabilities, BootstrapThenWebShellForMainAndNoDenyInEither) {
  auto list = capabilities();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].identifier, "bootstrap");
  EXPECT_EQ(list[0].context, ExecutionContext::Local);
  EXPECT_EQ(list[1].identifier, "web-shell-external-url");
  EXPECT_EQ(list[1].context, ExecutionContext::Remote);
  EXPECT_EQ(list[1].remote_urls, std::vector<std::string>{"http://127.0.0.1:*"});

  // The configuration references the same capabilities, in the same order.
  auto context = generate_context(bootstrap_assets());
  EXPECT_EQ(context.config.capabilities,
            (std::vector<std::string>{list[0].identifier, list[1].identifier}));

  // Follows each referenced permission to its manifest entry, to show that it allows at least one
  // command and denies none.
  for (const auto& capability : list) {
    SCOPED_TRACE(capability.identifier);
    EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(capability.webviews.empty());
    for (const auto& entry : capability.permissions) {
      std::string_view reference = entry.permission;
      std::string key(platform::kAppManifestKey);
      // A reference is either a bare name in the application's own manifest or a manifest key and
      // a name joined by a colon. "plugin:allow-open" would give the key "plugin" and the name
      // "allow-open". The key is copied out before the prefix is cut off, because the cut moves
      // the start of the view.
      if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
        key = reference.substr(0, colon);
        reference.remove_prefix(colon + 1);
      }
      const auto& permission = authority().manifests.at(key).permissions.at(std::string(reference));
      EXPECT_TRUE(permission.deny.empty()) << entry.permission;
      EXPECT_FALSE(permission.allow.empty()) << entry.permission;
    }
  }
}

TEST(GrantTable, EachCommandGrantedToItsPagesOnly) {
  const auto& table = authority().allowed_commands;
  struct Row {
    const char* command;
    bool own;
    bool web_shell;
  } rows[] = {
      {"bootstrap_state", true, false},  {"change_zoom", true, true},
      {"choose_workspace", true, false}, {"install_update", true, false},
      {"open_logs", true, false},        {"restart_runtime", true, false},
      {"event.listen", true, false},     {"event.unlisten", true, false},
      {"opener.open_url", false, true},  {"window.start_dragging", true, true},
  };
  std::set<std::string> commands;
  for (const auto& [name, grants] : table) commands.insert(name);
  std::set<std::string> listed;
  for (const auto& row : rows) listed.insert(row.command);
  // Comparing the two sets catches a granted command without a row as well as a row without a
  // grant, and the failure prints the names.
  EXPECT_EQ(commands, listed);

  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    const auto& grants = table.at(row.command);
    // The flags add up as 0 or 1: change_zoom must have two grants, open_logs one. Checking this
    // first keeps the indexing below in range.
    ASSERT_EQ(grants.size(), std::size_t(row.own) + std::size_t(row.web_shell));
    // Own pages come first.
    std::size_t at = 0;
    // The index moves on only when there is a local grant. For change_zoom the remote grant is
    // thus at 1, for opener.open_url it is at 0.
    if (row.own) {
      EXPECT_EQ(grants[at].context, ExecutionContext::Local);
      EXPECT_FALSE(grants[at].remote);
      ++at;
    }
    if (row.web_shell) {
      const auto& grant = grants[at];
      EXPECT_EQ(grant.context, ExecutionContext::Remote);
      ASSERT_TRUE(grant.remote);
      EXPECT_EQ(grant.remote->scheme, "http");
      EXPECT_EQ(grant.remote->host, "127.0.0.1");
      EXPECT_TRUE(grant.remote->any_port);
    }
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webviews.empty());
      // The string_view makes this a comparison of text; two char pointers would be compared by
      // address. Only the opener's command refers to a scope, and its id is the key looked up in
      // the next test.
      EXPECT_EQ(grant.scope_id, row.command == std::string_view("opener.open_url")
                                    ? std::optional<uint64_t>(1)
                                    : std::nullopt);
    }
  }
  EXPECT_TRUE(authority().denied_commands.empty());
}

TEST(GrantTable, ScopeOneHoldsTheOpenersThreeUrlPatterns) {
  const auto& scopes = authority().scopes;
  ASSERT_EQ(scopes.size(), 1u);
  const auto& scope = scopes.at(1);
  // The order of the patterns counts, as each is compared by its index.
  ASSERT_EQ(scope.allow.size(), 3u);
  EXPECT_EQ(scope.allow[0].dump(), R"({"url":"http://*"})");
  EXPECT_EQ(scope.allow[1].dump(), R"({"url":"https://*"})");
  EXPECT_EQ(scope.allow[2].dump(), R"({"url":"mailto:*"})");
  EXPECT_TRUE(scope.deny.empty());
  EXPECT_TRUE(authority().global_scope.allow.empty());
  EXPECT_TRUE(authority().global_scope.deny.empty());
}

}  // namespace
}  // namespace tolvo::context
