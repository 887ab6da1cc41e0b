#pragma once

// Command permissions: which pages may call which commands. The application
// context carries the resolved tables; the framework consults them for every
// command call before any handler runs.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/url.h"

namespace tolvo::platform {

enum class ExecutionContext {
  Local,   // pages of the application's own asset origin
  Remote,  // pages whose URL matches a remote pattern
};

// A remote URL pattern of the form scheme://host:port, where the port may be
// "*" (any port, or none). Path, query and fragment are not restricted.
struct RemoteUrlPattern {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;  // absent: any port
  bool any_port = true;

  static std::expected<RemoteUrlPattern, std::string> parse(std::string_view pattern);
  bool matches(const Url& url) const;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct Manifest {
  std::optional<std::string> default_permission;
  std::map<std::string, Permission> permissions;
  std::map<std::string, std::vector<std::string>> permission_sets;
  std::optional<Json> scope_schema;
};

struct ResolvedGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::optional<RemoteUrlPattern> remote;  // for ExecutionContext::Remote
  std::vector<std::string> windows;        // glob patterns over window labels
  std::vector<std::string> webviews;       // glob patterns; empty: any webview
  std::optional<uint64_t> scope_id;
};

struct ResolvedScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// The calling page, as the framework knows it.
struct CallerInfo {
  std::string_view window;
  std::string_view webview;
  const Url* page = nullptr;
  bool is_local = false;  // the page is on the asset origin
};

struct RuntimeAuthority {
  std::map<std::string, Manifest, std::less<>> manifests;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> denied_commands;
  std::map<uint64_t, ResolvedScope> scopes;
  ResolvedScope global_scope;

  // The grant that lets this caller run the command, with its scope when it
  // has one; otherwise the refusal text, which names the command.
  struct Access {
    const ResolvedGrant* grant = nullptr;
    const ResolvedScope* scope = nullptr;
  };
  std::expected<Access, std::string> resolve_access(std::string_view command,
                                                    const CallerInfo& caller) const;
};

std::string command_not_allowed_error(std::string_view command);

// Own pages are those under the scheme and host the running backend serves its
// assets from; the port is not examined. The other platform's form does not
// count: here any local server may answer it.
bool is_on_asset_origin(const Url& page, const Url& asset_origin);

// Glob matching where '*' matches any run of characters and '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tolvo::platform

namespace tolvo::platform {

// A capability as an application declares it: which windows and pages get
// which permissions. Permissions are referenced as "<manifest>:<identifier>",
// or by identifier alone for the application's own manifest.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> remote_urls;  // patterns, for ExecutionContext::Remote
  struct Entry {
    std::string permission;
    std::optional<ResolvedScope> scope;
  };
  std::vector<Entry> permissions;
};

inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// Resolves capabilities against the manifests into the per-command tables.
// Scoped entries get scope ids from 1 in the order they appear.
std::expected<RuntimeAuthority, std::string> resolve_authority(
    std::map<std::string, Manifest, std::less<>> manifests,
    const std::vector<Capability>& capabilities);

}  // namespace tolvo::platform
