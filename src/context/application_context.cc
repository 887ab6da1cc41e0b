/*
 * Assembles the platform's application context from built-in constants, embedded page files and
 * resolved command permissions. bootstrap_assets wraps the asset table and its script hash in an
 * EmbeddedAssets value, the type that run_context_builder takes over and moves on into
 * generate_context. That function fills one local context and returns it only when the version has
 * parsed and the authority has resolved; either failure throws, so no half-filled context reaches
 * the caller.
 */
#include "context/application_context.h"

#include <stdexcept>

#include "context/default_window_icon.h"
#include "context/permissions.h"
#include "platform/scripts.h"

namespace tolvo::context {

// The array is declared without a bound, so its length must come from the separate count, and the
// two have to agree. Constants at namespace scope are internal by default, so their definitions
// need external linkage too.
extern const platform::EmbeddedAsset BOOTSTRAP_ASSETS_TABLE[];
extern const std::size_t BOOTSTRAP_ASSETS_COUNT;
extern const std::string_view BOOTSTRAP_ASSETS_SCRIPT_HASH;

platform::EmbeddedAssets bootstrap_assets() {
  platform::EmbeddedAssets assets;
  assets.files = {BOOTSTRAP_ASSETS_TABLE, BOOTSTRAP_ASSETS_COUNT};
  if (!BOOTSTRAP_ASSETS_SCRIPT_HASH.empty()) {
    assets.script_hashes.emplace_back(BOOTSTRAP_ASSETS_SCRIPT_HASH);
  }
  return assets;
}

platform::ApplicationContext generate_context(platform::EmbeddedAssets assets) {
  platform::ApplicationContext context;

  auto& config = context.config;
  config.product_name = PRODUCT_NAME;
  config.version = APP_VERSION;
  config.identifier = APP_IDENTIFIER;
  config.csp = CONTENT_SECURITY_POLICY;
  // These names equal the identifiers that capabilities() sets, because both use the same
  // constants; a capability added there needs its name here too.
  config.capabilities = {std::string(BOOTSTRAP_CAPABILITY), std::string(WEB_SHELL_CAPABILITY)};
  config.windows = {};
  config.with_global_script_object = true;
  config.frontend_dist = FRONTEND_DIST;
  config.bundle_icons = {"icons/icon.png",  "icons/icon.icns",   "icons/icon.ico",
                         "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  config.plugins = platform::Json::object();
  config.plugins["updater"] = {{"endpoints", platform::Json::array()}, {"pubkey", ""}};

  context.assets = std::move(assets);

  auto version = platform::SemVer::parse(APP_VERSION);
  if (!version) throw std::runtime_error("invalid application version: " + version.error());
  context.package_info = {std::string(PRODUCT_NAME), std::move(*version),
                          std::string(PACKAGE_DESCRIPTION), std::string(PACKAGE_AUTHORS),
                          std::string(PACKAGE_NAME)};

  auto authority = build_runtime_authority();
  if (!authority) throw std::runtime_error("invalid command permissions: " + authority.error());
  context.authority = std::move(*authority);

  context.default_window_icon = {DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE,
                                 DEFAULT_WINDOW_ICON_RGBA};
  context.plugin_scripts = {platform::scripts::CORE_SCRIPT, platform::scripts::DIALOG_SCRIPT,
                            platform::scripts::OPENER_SCRIPT, platform::scripts::UPDATER_SCRIPT};
  return context;
}

platform::ApplicationContext run_context_builder(platform::EmbeddedAssets assets) {
  return generate_context(std::move(assets));
}

}  // namespace tolvo::context
