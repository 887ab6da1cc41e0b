/*
 * Decides whether a calling page may run a command. resolve_authority first expands capabilities
 * and manifests into per-command lists of allowing and denying grants, parsing remote URL patterns
 * on the way. resolve_access then looks a command up in those lists and tests each grant against
 * the caller's origin, window and webview. A command without an applicable allowing grant is
 * refused, and an applicable denying grant overrides the allowing ones.
 */
#include "platform/acl.h"

#include <charconv>

namespace tolvo::platform {

// Scans without recursion, remembering only the latest star. On a mismatch that star takes one
// more character and matching resumes after it. For `ma*n` and `main`, the star first takes
// nothing, `i` fails against `n`, the star takes `i`, and `n` then matches. Stars left at the end
// of the pattern may match nothing.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<RemoteUrlPattern, std::string> RemoteUrlPattern::parse(std::string_view pattern) {
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return std::unexpected("URL pattern without a scheme: " + std::string(pattern));
  }
  RemoteUrlPattern out;
  out.scheme = std::string(pattern.substr(0, sep));
  std::string_view rest = pattern.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  // The port's colon comes after an IPv6 address's closing bracket.
  auto colon = rest.rfind(':');
  // In `[::1]` the last colon lies inside the brackets and is part of the host; in `[::1]:8080` it
  // follows them and starts the port.
  if (auto bracket = rest.rfind(']'); bracket != std::string_view::npos && colon < bracket) {
    colon = std::string_view::npos;
  }
  std::string_view host = rest.substr(0, colon);
  if (host.empty()) return std::unexpected("URL pattern without a host: " + std::string(pattern));
  out.host = std::string(host);
  if (colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    if (port != "*") {
      uint16_t value = 0;
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      // The whole text must be a number that fits 16 bits: an empty port, `80a` and `65536` are
      // all rejected.
      if (ec != std::errc() || end != port.data() + port.size()) {
        return std::unexpected("URL pattern with an invalid port: " + std::string(pattern));
      }
      out.port = value;
      out.any_port = false;
    }
  } else {
    out.any_port = false;  // no port written: the scheme's default
  }
  return out;
}

namespace {
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
}  // namespace

// Scheme and host are compared as whole text, not as globs.
bool RemoteUrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme) return false;
  auto url_host = url.host();
  if (!url_host || *url_host != host) return false;
  if (any_port) return true;
  // With no port in the pattern, https expects 443. For a scheme that default_port does not know,
  // the expected value is empty and equals only an empty effective port.
  return url.effective_port() == (port ? port : default_port(scheme));
}

bool is_on_asset_origin(const Url& page, const Url& asset_origin) {
  // The host must be present, since two absent hosts would otherwise compare equal.
  return page.scheme() == asset_origin.scheme() && page.host() &&
         page.host() == asset_origin.host();
}

std::string command_not_allowed_error(std::string_view command) {
  return "command " + std::string(command) + " not allowed";
}

namespace {

// Origin, window and webview must all fit. The two lists treat emptiness differently: no window
// patterns means the grant applies nowhere, while no webview patterns means it applies to every
// webview of a matching window.
bool grant_applies(const ResolvedGrant& grant, const CallerInfo& caller) {
  if (grant.context == ExecutionContext::Local) {
    if (!caller.is_local) return false;
  } else {
    if (caller.is_local || !caller.page || !grant.remote || !grant.remote->matches(*caller.page)) {
      return false;
    }
  }
  bool window_ok = false;
  for (const auto& pattern : grant.windows)
    window_ok = window_ok || glob_match(pattern, caller.window);
  if (!window_ok) return false;
  if (grant.webviews.empty()) return true;
  for (const auto& pattern : grant.webviews) {
    if (glob_match(pattern, caller.webview)) return true;
  }
  return false;
}

}  // namespace

std::expected<RuntimeAuthority::Access, std::string> RuntimeAuthority::resolve_access(
    std::string_view command, const CallerInfo& caller) const {
  // Denials are tested first, so the order in which capabilities were declared cannot let an
  // allowing grant win over a denying one.
  if (auto denied = denied_commands.find(command); denied != denied_commands.end()) {
    for (const auto& grant : denied->second) {
      if (grant_applies(grant, caller)) return std::unexpected(command_not_allowed_error(command));
    }
  }
  auto allowed = allowed_commands.find(command);
  if (allowed == allowed_commands.end()) return std::unexpected(command_not_allowed_error(command));
  for (const auto& grant : allowed->second) {
    if (!grant_applies(grant, caller)) continue;
    // The first applicable grant supplies the scope; scopes of later grants are not merged in.
    // Both pointers refer to this authority's own tables, so they hold only while it lives and
    // those entries stay in place.
    Access access{&grant, nullptr};
    if (grant.scope_id) {
      if (auto scope = scopes.find(*grant.scope_id); scope != scopes.end()) {
        access.scope = &scope->second;
      }
    }
    return access;
  }
  return std::unexpected(command_not_allowed_error(command));
}

}  // namespace tolvo::platform

namespace tolvo::platform {

std::expected<RuntimeAuthority, std::string> resolve_authority(
    std::map<std::string, Manifest, std::less<>> manifests,
    const std::vector<Capability>& capabilities) {
  RuntimeAuthority authority;
  uint64_t next_scope = 1;
  for (const auto& capability : capabilities) {
    // A local capability gets one empty context, and a remote one gets one per URL. A remote
    // capability without URLs therefore produces no grants.
    std::vector<std::optional<RemoteUrlPattern>> contexts;
    if (capability.context == ExecutionContext::Local) {
      contexts.emplace_back();
    } else {
      for (const auto& url : capability.remote_urls) {
        auto pattern = RemoteUrlPattern::parse(url);
        if (!pattern) return std::unexpected(pattern.error());
        contexts.emplace_back(std::move(*pattern));
      }
    }
    for (const auto& entry : capability.permissions) {
      std::string_view reference = entry.permission;
      std::string_view manifest_key = kAppManifestKey;
      // The split is at the last colon, so `a:b:c` names permission `c` in manifest `a:b`.
      if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
        manifest_key = reference.substr(0, colon);
        reference = reference.substr(colon + 1);
      }
      auto manifest = manifests.find(manifest_key);
      if (manifest == manifests.end()) {
        return std::unexpected("capability " + capability.identifier + " names unknown manifest " +
                               std::string(manifest_key));
      }
      auto permission = manifest->second.permissions.find(std::string(reference));
      if (permission == manifest->second.permissions.end()) {
        return std::unexpected("capability " + capability.identifier +
                               " names unknown permission " + entry.permission);
      }
      std::optional<uint64_t> scope_id;
      if (entry.scope) {
        scope_id = next_scope++;
        authority.scopes.emplace(*scope_id, *entry.scope);
      }
      // Each context yields its own grant for each command: two URLs and a permission allowing
      // three commands add six allowing grants, all sharing the entry's scope id.
      for (const auto& remote : contexts) {
        ResolvedGrant grant{capability.context, remote, capability.windows, capability.webviews,
                            scope_id};
        for (const auto& command : permission->second.allow) {
          authority.allowed_commands[command].push_back(grant);
        }
        for (const auto& command : permission->second.deny) {
          authority.denied_commands[command].push_back(grant);
        }
      }
    }
  }
  // Moved only now, because the lookups above read the manifests through the whole loop.
  authority.manifests = std::move(manifests);
  return authority;
}

}  // namespace tolvo::platform
