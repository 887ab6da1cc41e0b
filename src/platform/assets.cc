/*
 * Finds embedded files, decompresses them and builds the responses of the asset origin. For an
 * HTML page with a policy, one fresh nonce goes into both the body and style-src, since the
 * browser accepts the style element only when the two match. An unknown file and one that fails to
 * decompress both answer 404.
 */
#include "platform/assets.h"

#include <brotli/decode.h>
#include <sodium.h>

namespace tolvo::platform {

const EmbeddedAsset* EmbeddedAssets::find(std::string_view path) const {
  for (const auto& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::optional<std::string> EmbeddedAssets::read(std::string_view path) const {
  const EmbeddedAsset* file = find(path);
  if (!file) return std::nullopt;
  std::string out(file->size, '\0');
  // Passed in as the buffer's capacity and handed back as the bytes written, so a longer stream
  // fails to decode and a shorter one fails the size comparison.
  std::size_t decoded = out.size();
  auto* dest = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(file->brotli.size(), file->brotli.data(), &decoded, dest) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != file->size) {
    return std::nullopt;
  }
  return out;
}

std::string add_policy_sources(std::string_view csp, std::string_view directive,
                               const std::vector<std::string>& sources) {
  std::string out;
  bool found = false;
  std::size_t start = 0;
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view part = csp.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // Empty parts are dropped, so "a b;; c d;" comes out as "a b; c d".
    if (!part.empty()) {
      if (!out.empty()) out += "; ";
      out += part;
      std::string_view name = part.substr(0, part.find(' '));
      if (name == directive) {
        found = true;
        for (const auto& source : sources) out += " " + source;
      }
    }
    start = end + 1;
  }
  // An absent directive is appended: "img-src x" with style-src and source y gives "img-src x;
  // style-src y". Without sources nothing is added, since a bare directive would block everything
  // it governs.
  if (!found && !sources.empty()) {
    if (!out.empty()) out += "; ";
    out += directive;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

namespace {

std::string fresh_nonce() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // The length counts the terminating zero: 16 bytes encode to 24 characters, so 25 are reserved.
  char text[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again; `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view csp,
                          std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* file = assets.find(path);
  auto body = file ? assets.read(path) : std::nullopt;
  if (!body) return {404, "text/plain", "not found", {}};

  AssetResponse response{200, std::string(file->mime), std::move(*body), {}};
  if (file->mime == "text/html" && !csp.empty()) {
    // Must succeed before random bytes are drawn; repeated calls are harmless, and only a negative
    // result means failure.
    if (sodium_init() < 0) return {500, "text/plain", "no random source", {}};
    std::string nonce = fresh_nonce();
    replace_all(response.body, kStyleNoncePlaceholder, nonce);
    std::string policy = add_policy_sources(csp, "style-src", {"'nonce-" + nonce + "'"});
    policy = add_policy_sources(policy, "script-src", assets.script_hashes);
    response.headers.emplace_back("Content-Security-Policy", std::move(policy));
  }
  return response;
}

}  // namespace tolvo::platform
