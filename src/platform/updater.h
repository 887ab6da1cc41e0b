#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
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

  // Downloads without a time limit into a StagedPackage, verifies that file against pubkey, then
  // installs it; a key or signature that cannot verify any package fails first. Memory stays
  // bounded whatever the package's size. On Windows a successful installation starts the
  // installer and ends the process with exit code 0 instead of returning.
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

// The most an update package may be. A longer body, announced or sent, fails its download:
// the package goes to disk as it arrives, and an endless body must not fill the disk.
inline constexpr std::uint64_t kMaxUpdatePackageBytes = std::uint64_t{512} << 20;

// The platform half, in updater_install_posix.cc and updater_install_win32.cc.
std::expected<InstallTarget, std::string> resolve_install_target(InstallTarget target);

// A package while it is downloaded and verified: a file in the place its installation takes it
// from (Linux: a temporary file beside the executable it replaces; Windows: a file in a new folder
// under the temporary folder). Whatever it created is removed when it is destroyed, unless
// install() succeeded. Not safe for concurrent use.
class StagedPackage {
 public:
  static std::expected<StagedPackage, std::string> create(const InstallTarget& target);

  StagedPackage(StagedPackage&&) noexcept;
  StagedPackage& operator=(StagedPackage&&) = delete;
  ~StagedPackage();

  std::expected<void, std::string> append(std::string_view bytes);
  std::uint64_t size() const;
  // Reads the file back from its start and hands it to `piece` in order, a bounded piece at a
  // time.
  std::expected<void, std::string> read(const std::function<void(std::string_view)>& piece) const;
  // Installs exactly the bytes in the file. Linux: flushes it, gives it the executable's mode and
  // renames it over the executable. Windows: names it after its kind (.exe or .msi), opens it with
  // the "open" verb and ends the process with exit code 0 instead of returning.
  std::expected<void, std::string> install();

  struct State;

 private:
  explicit StagedPackage(std::unique_ptr<State> state);
  // Fills `into` from `offset` as far as it can; 0 only at the end of the file.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<char> into) const;
  std::unique_ptr<State> state_;
};

}  // namespace tolvo::platform
