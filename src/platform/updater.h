#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/semver.h"

namespace tolvo::platform {

// The application's "updater" plugin settings.
struct UpdaterConfig {
  // Manifest URLs, http or https, asked in order.
  std::vector<std::string> endpoints;
  // The base64 of the minisign public key file; empty fails every verification.
  std::string pubkey;

  // Missing keys stay empty; keys of the wrong type fail.
  static std::expected<UpdaterConfig, std::string> from_json(
      const nlohmann::ordered_json& settings);
};

// What an installation replaces.
struct InstallTarget {
  // Linux: the executable that a verified package replaces; empty means the running executable.
  // Windows: unused; the downloaded installer updates the installation.
  std::filesystem::path executable;
};

// The key of this build in a manifest's "platforms", such as "linux-x86_64".
std::string_view update_platform_key();

struct UpdateManifestEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::map<std::string, UpdateManifestEntry> platforms;
};

// The JSON document an endpoint answers with status 200 (see the README, "Update manifest").
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body);

using UpdateChunkCallback =
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

struct Update {
  std::string version;  // as announced
  std::string download_url;
  std::string signature;  // base64 of the .minisig file
  std::optional<std::string> notes;
  std::optional<std::string> date;

  // Carried from the updater that found the update.
  std::string pubkey;
  InstallTarget target;

  // Downloads without a time limit, verifies the package against pubkey, then installs it.
  // On Windows a successful installation starts the installer and ends the process with exit
  // code 0 instead of returning.
  std::expected<void, std::string> download_and_install(
      const UpdateChunkCallback& on_chunk, const std::function<void()>& on_download_finished) const;
};

class Updater {
 public:
  // request_timeout bounds each manifest request, from connecting to the last byte.
  static std::expected<Updater, std::string> create(UpdaterConfig config, SemVer current_version,
                                                    std::chrono::milliseconds request_timeout,
                                                    InstallTarget target = {});

  // Nothing when an endpoint answers 204 or a version that is not newer; a failure when no
  // endpoint gives a usable answer.
  std::expected<std::optional<Update>, std::string> check();

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, SemVer current, InstallTarget target, HttpClient client);

  UpdaterConfig config_;
  SemVer current_version_;
  InstallTarget target_;
  HttpClient client_;
};

// The platform half, in updater_install_posix.cc and updater_install_win32.cc.
std::expected<InstallTarget, std::string> resolve_install_target(InstallTarget target);
std::expected<void, std::string> install_verified_package(std::string_view package,
                                                          const InstallTarget& target);

}  // namespace tolvo::platform
