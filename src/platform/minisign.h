#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvo::platform {

// Ed25519 signatures in the minisign file formats.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  // "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed" (legacy): the file itself.
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  // Covers signature followed by trusted_comment.
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: an "untrusted comment: " line, then the base64 key line.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file);

// The text of a .minisig file: the untrusted comment line, the base64 signature line, the
// "trusted comment: " line and the base64 global signature line.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file);

// A legacy signature covers the file itself, which Ed25519 verification needs whole in memory;
// longer files are refused rather than held. Prehashed signatures have no such limit.
inline constexpr std::uint64_t kMinisignLegacyMaxBytes = std::uint64_t{64} << 20;

// Hands the message, in order and in pieces of any size, to `piece`; an error ends the
// verification with that text.
using MinisignMessageReader = std::function<std::expected<void, std::string>(
    const std::function<void(std::string_view)>& piece)>;

// Fails when the signature was made with another key than `key`, which no message can mend.
std::expected<void, std::string> check_minisign_key(const MinisignPublicKey& key,
                                                    const MinisignSignature& signature);

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 const MinisignMessageReader& read);
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view message);

// Both arguments are the standard base64 (with padding) of the whole file texts above: this is
// how the updater's configuration and its manifests carry them.
std::expected<std::pair<MinisignPublicKey, MinisignSignature>, std::string> parse_minisign_base64(
    std::string_view public_key_base64, std::string_view signature_base64);
std::expected<void, std::string> verify_minisign_base64(std::string_view public_key_base64,
                                                        std::string_view signature_base64,
                                                        std::string_view message);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string format_minisign_key_id(const std::array<std::uint8_t, 8>& key_id);

}  // namespace tolvo::platform
