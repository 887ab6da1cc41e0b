/*
 * Builds the table of commands that each kind of page may call. Manifests define named
 * permissions, and capabilities grant them by name to a window and an execution context.
 * build_runtime_authority joins the framework manifests with the app's own and resolves them
 * against the capabilities, returning an error string instead of throwing. The two sides meet only
 * through strings, so a renamed permission must change in both.
 */
#include "context/permissions.h"

namespace tolvo::context {

namespace {

// Replaces each underscore in the command but leaves the prefix as it is: "allow-" with
// "change_zoom" gives "allow-change-zoom".
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

platform::Permission allow(std::string identifier, std::vector<std::string> commands) {
  return {std::move(identifier), std::nullopt, std::move(commands), {}};
}

}  // namespace

platform::Manifest app_permission_manifest() {
  platform::Manifest manifest;
  for (auto command : SHELL_COMMANDS) {
    std::string allow_id = permission_name("allow-", command);
    std::string deny_id = permission_name("deny-", command);
    // The identifier is hyphenated, while the command list keeps the underscored name. The deny
    // twin puts the command in the last list instead; neither capability below grants it.
    manifest.permissions[allow_id] = {allow_id, std::nullopt, {std::string(command)}, {}};
    manifest.permissions[deny_id] = {deny_id, std::nullopt, {}, {std::string(command)}};
  }
  return manifest;
}

std::map<std::string, platform::Manifest, std::less<>> framework_manifests() {
  std::map<std::string, platform::Manifest, std::less<>> manifests;
  auto add = [&](std::string key, platform::Permission permission) {
    // Indexing creates the manifest on first use, so both "core:event" calls fill the same one.
    // The identifier is copied as the key before the assignment moves the permission; a repeated
    // identifier would replace the earlier entry.
    manifests[key].permissions[permission.identifier] = std::move(permission);
  };
  add("core:event", allow("allow-listen", {"event.listen"}));
  add("core:event", allow("allow-unlisten", {"event.unlisten"}));
  add("core:window", allow("allow-start-dragging", {"window.start_dragging"}));
  add("opener", allow("allow-open-url", {"opener.open_url"}));
  return manifests;
}

platform::ResolvedScope opener_url_scope() {
  return {{{{"url", "http://*"}}, {{"url", "https://*"}}, {{"url", "mailto:*"}}}, {}};
}

std::vector<platform::Capability> capabilities() {
  platform::Capability bootstrap;
  bootstrap.identifier = BOOTSTRAP_CAPABILITY;
  bootstrap.windows = {std::string(MAIN_WINDOW_PATTERN)};
  bootstrap.context = platform::ExecutionContext::Local;
  for (auto command : SHELL_COMMANDS) {
    bootstrap.permissions.push_back({permission_name("allow-", command), std::nullopt});
  }
  // Framework permissions carry their manifest key as a prefix: "core:event" plus "allow-listen"
  // gives this name. The app's own permissions are named without one.
  bootstrap.permissions.push_back({"core:event:allow-listen", std::nullopt});
  bootstrap.permissions.push_back({"core:event:allow-unlisten", std::nullopt});
  bootstrap.permissions.push_back({"core:window:allow-start-dragging", std::nullopt});

  platform::Capability web_shell;
  web_shell.identifier = WEB_SHELL_CAPABILITY;
  web_shell.windows = {std::string(MAIN_WINDOW_PATTERN)};
  web_shell.context = platform::ExecutionContext::Remote;
  web_shell.remote_urls = {std::string(WEB_SHELL_ORIGIN_PATTERN)};
  web_shell.permissions.push_back({"allow-change-zoom", std::nullopt});
  web_shell.permissions.push_back({"opener:allow-open-url", opener_url_scope()});
  web_shell.permissions.push_back({"core:window:allow-start-dragging", std::nullopt});

  return {bootstrap, web_shell};
}

std::expected<platform::RuntimeAuthority, std::string> build_runtime_authority() {
  auto manifests = framework_manifests();
  // emplace keeps an existing entry, so the app key must differ from the framework keys or the
  // app's permissions would be dropped silently.
  manifests.emplace(std::string(platform::kAppManifestKey), app_permission_manifest());
  return platform::resolve_authority(std::move(manifests), capabilities());
}

}  // namespace tolvo::context
