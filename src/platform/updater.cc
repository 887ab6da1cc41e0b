/*
 * Asks the configured endpoints for a JSON manifest, compares its version with the running one,
 * and downloads, verifies and installs the package it names. check tries the endpoints in order
 * and returns an Update holding the address, signature, public key and install target, which
 * download_and_install then works from. The package goes through a staged file: chunks are
 * appended under a size limit, the file is read back for the signature check, and install is
 * called only once that check has passed. Errors travel as texts, to which the callers add where
 * they arose.
 */
#include "platform/updater.h"

#include <algorithm>

#include "platform/minisign.h"
#include "platform/text.h"

namespace tolvo::platform {
namespace {

using Json = nlohmann::ordered_json;

// Has three outcomes: a missing key gives an empty optional, a text gives its value, and any other
// type, null included, is an error.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (!found->is_string()) return std::unexpected("\"" + std::string(key) + "\" is not a text");
  return found->get<std::string>();
}

bool has_http_scheme(std::string_view url) {
  auto starts = [url](std::string_view scheme) {
    return url.size() > scheme.size() &&
           equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
  };
  return starts("http://") || starts("https://");
}

std::expected<UpdateManifestEntry, std::string> parse_entry(const std::string& key,
                                                            const Json& value) {
  std::string where = "the entry for \"" + key + "\"";
  if (!value.is_object()) return std::unexpected(where + " is not an object");
  UpdateManifestEntry entry;
  // Both fields are required, and a missing, non-text or empty one gives the same error.
  for (auto [name, field] : {std::pair{"url", &entry.url}, {"signature", &entry.signature}}) {
    auto found = value.find(name);
    if (found == value.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
      return std::unexpected(where + " has no \"" + name + "\" text");
    }
    *field = found->get<std::string>();
  }
  if (!has_http_scheme(entry.url)) {
    return std::unexpected(where + " has a \"url\" that is not http or https");
  }
  return entry;
}

}  // namespace

std::expected<UpdaterConfig, std::string> UpdaterConfig::from_json(const Json& settings) {
  if (!settings.is_object()) {
    return std::unexpected(std::string("the updater settings are not a JSON object"));
  }
  // Absent keys leave their fields as constructed. A list without endpoints is accepted here and
  // refused by Updater::create.
  UpdaterConfig config;
  if (auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
    if (!endpoints->is_array()) {
      return std::unexpected(std::string("the updater's \"endpoints\" is not a list"));
    }
    for (const Json& endpoint : *endpoints) {
      if (!endpoint.is_string()) {
        return std::unexpected(
            std::string("an entry of the updater's \"endpoints\" is not a text"));
      }
      config.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (auto pubkey = settings.find("pubkey"); pubkey != settings.end()) {
    if (!pubkey->is_string()) {
      return std::unexpected(std::string("the updater's \"pubkey\" is not a text"));
    }
    config.pubkey = pubkey->get<std::string>();
  }
  return config;
}

std::string_view update_platform_key() {
#if defined(_WIN32)
#define TOLVO_UPDATE_OS "windows"
#elif defined(__APPLE__)
#define TOLVO_UPDATE_OS "darwin"
#else
// Every system that is neither Windows nor Apple's gets this name.
#define TOLVO_UPDATE_OS "linux"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define TOLVO_UPDATE_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define TOLVO_UPDATE_ARCH "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define TOLVO_UPDATE_ARCH "i686"
#else
#define TOLVO_UPDATE_ARCH "unknown"
#endif
  // The adjacent literals join at compile time, for example into "linux-x86_64". check looks for
  // exactly this text among the manifest's platforms.
  return TOLVO_UPDATE_OS "-" TOLVO_UPDATE_ARCH;
#undef TOLVO_UPDATE_OS
#undef TOLVO_UPDATE_ARCH
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body) {
  Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a parse failure shows only as a discarded value, so it is tested before
  // the document is used.
  if (document.is_discarded())
    return std::unexpected(std::string("the manifest is not valid JSON"));
  if (!document.is_object()) {
    return std::unexpected(std::string("the manifest is not a JSON object"));
  }
  UpdateManifest manifest;
  auto version = document.find("version");
  if (version == document.end() || !version->is_string()) {
    return std::unexpected(std::string("the manifest has no \"version\" text"));
  }
  auto parsed = SemVer::parse(version->get_ref<const std::string&>());
  if (!parsed) return std::unexpected("the manifest's version is not usable: " + parsed.error());
  manifest.version = std::move(*parsed);
  for (auto [key, field] : {std::pair{"notes", &manifest.notes}, {"date", &manifest.date}}) {
    auto text = optional_text(document, key);
    if (!text) return std::unexpected("the manifest's " + text.error());
    *field = std::move(*text);
  }
  auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) {
    return std::unexpected(std::string("the manifest has no \"platforms\" object"));
  }
  // Every entry is checked, not just the one for this platform, so one malformed entry makes the
  // whole manifest fail.
  for (const auto& [key, value] : platforms->items()) {
    auto entry = parse_entry(key, value);
    if (!entry) return std::unexpected("the manifest's " + entry.error());
    manifest.platforms.emplace(key, std::move(*entry));
  }
  return manifest;
}

Updater::Updater(UpdaterConfig config, SemVer current, InstallTarget target, HttpClient client)
    : config_(std::move(config)),
      current_version_(std::move(current)),
      target_(std::move(target)),
      client_(std::move(client)) {}

std::expected<Updater, std::string> Updater::create(UpdaterConfig config, SemVer current_version,
                                                    std::chrono::milliseconds request_timeout,
                                                    InstallTarget target) {
  // Gives check at least one endpoint to try, so its closing error has a reason to report.
  if (config.endpoints.empty()) {
    return std::unexpected(std::string("no update endpoint is configured"));
  }
  auto resolved = resolve_install_target(std::move(target));
  if (!resolved) return std::unexpected(resolved.error());
  HttpOptions options;
  options.timeout = request_timeout;
  auto client = HttpClient::create(std::move(options));
  if (!client) return std::unexpected(client.error());
  return Updater(std::move(config), std::move(current_version), std::move(*resolved),
                 std::move(*client));
}

std::expected<std::optional<Update>, std::string> Updater::check() {
  const std::string platform(update_platform_key());
  std::string last_failure;
  for (const std::string& endpoint : config_.endpoints) {
    // Only records the reason; the continue after each call moves on to the next endpoint, and a
    // later failure replaces the text.
    auto fail = [&](const std::string& why) {
      last_failure = "update endpoint " + endpoint + " failed: " + why;
    };
    auto answer = client_.get(endpoint, {{"Accept", "application/json"}});
    if (!answer) {
      fail(answer.error());
      continue;
    }
    // An answer of "no update" settles the matter, and the remaining endpoints are not asked.
    if (answer->status == 204) return std::nullopt;
    if (answer->status != 200) {
      fail("the server answered with HTTP status " + std::to_string(answer->status) +
           " instead of 200 or 204");
      continue;
    }
    auto manifest = parse_update_manifest(answer->body);
    if (!manifest) {
      fail(manifest.error());
      continue;
    }
    // An equal version is no update either. This comes before the platform lookup, so a manifest
    // that lacks this platform is a failure only when it offers something newer.
    if (!(manifest->version > current_version_)) return std::nullopt;
    auto entry = manifest->platforms.find(platform);
    if (entry == manifest->platforms.end()) {
      fail("the manifest offers version " + manifest->version.to_string() + " but nothing for " +
           platform);
      continue;
    }
    Update update;
    update.version = manifest->version.to_string();
    update.download_url = entry->second.url;
    update.signature = entry->second.signature;
    update.notes = manifest->notes;
    update.date = manifest->date;
    update.pubkey = config_.pubkey;
    update.target = target_;
    return update;
  }
  // A single endpoint's failure stands alone; with three the text begins "all 3 update endpoints
  // failed; the last: ".
  if (config_.endpoints.size() > 1) {
    last_failure = "all " + std::to_string(config_.endpoints.size()) +
                   " update endpoints failed; the last: " + last_failure;
  }
  return std::unexpected(last_failure);
}

std::expected<void, std::string> StagedPackage::read(
    const std::function<void(std::string_view)>& piece) const {
  std::vector<char> buffer(64 * 1024);
  // read_at may return less than a full buffer, so the offset advances by what came. The view
  // given to piece lies in the buffer and is overwritten in the next round.
  for (std::uint64_t offset = 0; offset < size();) {
    auto got = read_at(offset, buffer);
    if (!got) return std::unexpected(got.error());
    // Without this test a file that ends before size() would keep the loop running forever.
    if (*got == 0) return std::unexpected(std::string("the package file became shorter"));
    piece(std::string_view(buffer.data(), *got));
    offset += *got;
  }
  return {};
}

std::expected<void, std::string> Update::download_and_install(
    const UpdateChunkCallback& on_chunk, const std::function<void()>& on_download_finished) const {
  // A key or signature that no package can satisfy fails before anything is fetched.
  auto trust = parse_minisign_base64(pubkey, signature);
  if (trust) {
    // A key and signature that parse but do not belong together become an error in trust, so the
    // return below covers both cases.
    if (auto same_key = check_minisign_key(trust->first, trust->second); !same_key) {
      trust = std::unexpected(same_key.error());
    }
  }
  if (!trust) return std::unexpected("the update's signature does not verify: " + trust.error());
  const auto& [key, package_signature] = *trust;
  // A prehashed signature covers a hash that can be built up piece by piece, while a legacy one
  // covers the package itself, so the lower of the two limits applies to it.
  const std::uint64_t limit = package_signature.prehashed
                                  ? kMaxUpdatePackageBytes
                                  : std::min(kMaxUpdatePackageBytes, kMinisignLegacyMaxBytes);
  const std::string too_large =
      "the package is larger than " + std::to_string(limit >> 20) + " MiB, the most " +
      (package_signature.prehashed ? "an update may be" : "a legacy signature is checked for");

  // The package is never time-limited, unlike the manifest requests.
  auto client = HttpClient::create();
  if (!client) return std::unexpected(client.error());
  auto staged = StagedPackage::create(target);
  if (!staged) return std::unexpected(staged.error());
  auto received =
      client->download(download_url,
                       [&](std::string_view chunk,
                           std::optional<std::uint64_t> total) -> std::expected<void, std::string> {
                         // An announced total over the limit is refused before its first chunk is
                         // stored. As the total may be absent or wrong, each chunk is tested too:
                         // with a limit of 100 and 90 stored, 10 more pass and 11 do not.
                         // Subtracting avoids the overflow a sum could have, and stays at or above
                         // zero because earlier chunks passed the same test.
                         if ((total && *total > limit) || chunk.size() > limit - staged->size()) {
                           return std::unexpected(too_large);
                         }
                         if (auto written = staged->append(chunk); !written) return written;
                         // Called after the append, so progress counts only chunks that were
                         // written. An empty callback is skipped.
                         if (on_chunk) on_chunk(chunk.size(), total);
                         return {};
                       },
                       {{"Accept", "application/octet-stream"}});
  if (!received) {
    return std::unexpected("the download of " + download_url + " failed: " + received.error());
  }
  // Tells that the bytes have arrived, not that they are accepted: verification and installation
  // can still fail after this call.
  if (on_download_finished) on_download_finished();

  // Read back from the file that is then installed, so the verified bytes are the installed ones.
  auto verified = verify_minisign(
      key, package_signature,
      [&](const std::function<void(std::string_view)>& piece) { return staged->read(piece); });
  if (!verified) {
    return std::unexpected("the update's signature does not verify: " + verified.error());
  }
  return staged->install();
}

}  // namespace tolvo::platform
