#pragma once

// The application's own files, embedded Brotli-compressed at build time and
// served under the asset origin.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::platform {

struct EmbeddedAsset {
  std::string_view path;  // with its leading slash, e.g. "/index.html"
  std::string_view mime;
  std::span<const unsigned char> brotli;
  std::size_t size;  // uncompressed
};

struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;
  // Policy sources for every page's scripts, e.g. 'sha256-...'.
  std::vector<std::string> script_hashes;

  const EmbeddedAsset* find(std::string_view path) const;
  // The file's bytes, decompressed; nothing for an unknown path or a corrupt entry.
  std::optional<std::string> read(std::string_view path) const;
};

// The root of the asset origin in the form this platform's backends serve it.
// Only this form is the application's own: the other platform's name,
// tolvo.localhost, resolves to the loopback address here, where any local
// server may answer it.
#ifdef _WIN32
inline constexpr std::string_view kAssetOrigin = "http://tolvo.localhost/";
#else
inline constexpr std::string_view kAssetOrigin = "tolvo://localhost/";
#endif

// Placeholder in a page's style element that each response replaces by a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TOLVO_STYLE_NONCE__";

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request for `path` on the asset origin: the root answers
// /index.html; an HTML page gets the policy as a header with a fresh style
// nonce (also written into the page) and the script hashes added.
AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view csp,
                          std::string_view path);

// Adds sources to one directive of a policy text ("a b; c d" form).
std::string add_policy_sources(std::string_view csp, std::string_view directive,
                               const std::vector<std::string>& sources);

}  // namespace tolvo::platform
