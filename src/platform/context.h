#pragma once

// The one value that describes an application to the framework: its
// configuration, package information, embedded files, default window icon,
// command permissions and the page scripts of the framework and its plugins.
// Built once before the application; immutable afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl.h"
#include "platform/assets.h"
#include "platform/json.h"
#include "platform/semver.h"

namespace tolvo::platform {

// A window the framework creates by itself when the application starts.
struct ConfigWindow {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain name; names the settings and log folders
  std::vector<ConfigWindow> windows;
  std::string csp;
  std::vector<std::string> capabilities;  // referenced by identifier, in order
  bool with_global_script_object = false;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // per-plugin settings, e.g. "updater"
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::string authors;
  std::string package_name;
};

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;  // straight alpha, rows from the top
};

struct ApplicationContext {
  AppConfig config;
  EmbeddedAssets assets;
  Icon default_window_icon;
  PackageInfo package_info;
  RuntimeAuthority authority;
  // Run in every page before its own scripts, in this order.
  std::vector<std::string_view> plugin_scripts;
};

}  // namespace tolvo::platform
