/*
 * Parses minisign public keys and signatures and checks them with libsodium against a message
 * given whole or in pieces. The base64 functions decode the text of each file, parse it into a key
 * and a signature, and hand both to the piecewise check, where every verification ends up. That
 * check compares the key ids, then verifies the message's signature, then the one over the trusted
 * comment. Parsing checks only the format, so a parsed signature and its comment prove nothing
 * until verification succeeds. Failures come back as text, and these functions keep no state of
 * their own between calls.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tolvo::platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::expected<void, std::string> ensure_sodium() {
  // sodium_init() returns 1 when it has already run, so calling this before each operation is fine
  // and only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("Failed to initialise libsodium"));
  return {};
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Room for 3 bytes per 4 characters plus a spare group: 56 characters get 45 bytes, of which a
  // 42-byte key uses 42. The string is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are set to be skipped, so a space or line break inside the text is refused.
  // Since end is passed, libsodium reports success even when it stops early, and only the
  // comparison with the end of the text catches trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits at line feeds, dropping a carriage return before each; a final line feed ends the last
// line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads N bytes without looking at the size of from, so callers check the decoded length first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

std::string format_minisign_key_id(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is printed from its last byte to its first: bytes 01 02 03 04 05 06 07 08 give
  // 0807060504030201. The test comes before the decrement, so the unsigned index runs from 7 to 0
  // and stops without wrapping.
  for (std::size_t i = key_id.size(); i-- > 0;) {
    out += kHex[key_id[i] >> 4];
    out += kHex[key_id[i] & 0xF];
  }
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file) {
  auto lines = split_lines(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string(
        "the public key is not a minisign public key file (a comment line and a key line)"));
  }
  auto raw = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The fixed offsets below
  // rely on this check.
  if (!raw || raw->size() != 42) {
    return std::unexpected(std::string("the public key line is not a base64 minisign key"));
  }
  if (raw->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  }
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file) {
  auto lines = split_lines(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string(
        "the signature is not a minisign signature file (comment, signature, trusted comment "
        "and global signature lines)"));
  }
  auto raw = decode_base64(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) {
    return std::unexpected(std::string("the signature line is not a base64 minisign signature"));
  }
  MinisignSignature signature;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The case of the second letter decides what was signed: "ED" a hash of the file, "Ed" the file
  // itself.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm == "Ed") {
    signature.prehashed = false;
  } else {
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  copy_bytes(signature.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*raw).substr(10, 64));
  // Stored without its prefix, because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(std::string("the global signature line is not a base64 signature"));
  }
  copy_bytes(signature.global_signature, *global);
  return signature;
}

// The id is a label that anyone can copy, so a match proves nothing. The check gives a clearer
// error than a failed signature would, and it needs no message.
std::expected<void, std::string> check_minisign_key(const MinisignPublicKey& key,
                                                    const MinisignSignature& signature) {
  if (key.key_id != signature.key_id) {
    return std::unexpected("the signature was made with key " +
                           format_minisign_key_id(signature.key_id) +
                           ", not with the trusted key " + format_minisign_key_id(key.key_id));
  }
  return {};
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 const MinisignMessageReader& read) {
  if (auto ready = ensure_sodium(); !ready) return ready;
  // Comes before read, so a large file is not read for a signature made with another key.
  if (auto same_key = check_minisign_key(key, signature); !same_key) return same_key;

  // Initialised only for prehashed signatures; every later use is behind the same flag.
  crypto_generichash_state hash;
  std::string whole;  // legacy signatures only
  bool too_long = false;
  if (signature.prehashed) {
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
  // The pieces must arrive in order, but their sizes do not matter: both the hash and the
  // collected text depend only on the joined bytes.
  auto fed = read([&](std::string_view piece) {
    if (signature.prehashed) {
      crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()),
                                piece.size());
    } else if (!too_long) {
      // A file of exactly the maximum size is accepted. Once over it, the collected text is freed
      // and later pieces are ignored, since this callback has no way to stop the reader.
      too_long = whole.size() + piece.size() > kMinisignLegacyMaxBytes;
      if (too_long) {
        std::string().swap(whole);
      } else {
        whole.append(piece);
      }
    }
  });
  // A failed read is reported as such; going on would judge a partial file and call it a mismatch.
  if (!fed) return fed;
  // Must come before verification, because whole has been emptied by then.
  if (too_long) {
    return std::unexpected("the file is larger than " +
                           std::to_string(kMinisignLegacyMaxBytes >> 20) +
                           " MiB, the most a legacy signature is checked for");
  }

  unsigned char digest[crypto_generichash_BYTES_MAX];
  const auto* data = reinterpret_cast<const unsigned char*>(whole.data());
  std::size_t data_length = whole.size();
  if (signature.prehashed) {
    if (crypto_generichash_final(&hash, digest, sizeof digest) != 0) {
      return std::unexpected(std::string("Failed to hash the signed file"));
    }
    data = digest;
    data_length = sizeof digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), data, data_length, key.key.data()) !=
      0) {
    return std::unexpected(std::string("the signature does not match the file"));
  }
  // The global signature covers the 64 signature bytes followed by the comment. This ties the
  // comment to this signature, so one taken from another signature file fails.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment's signature does not verify"));
  }
  return {};
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view message) {
  // Feeds the whole message as one piece, so both forms share the same checks and the same size
  // limit for legacy signatures.
  return verify_minisign(key, signature,
                         [message](const std::function<void(std::string_view)>& piece)
                             -> std::expected<void, std::string> {
                           piece(message);
                           return {};
                         });
}

// Each argument is the base64 of a whole minisign file, whose own lines hold base64 again, so a
// key is decoded twice. The results own their bytes and do not refer to the decoded texts.
std::expected<std::pair<MinisignPublicKey, MinisignSignature>, std::string> parse_minisign_base64(
    std::string_view public_key_base64, std::string_view signature_base64) {
  if (public_key_base64.empty()) return std::unexpected(std::string("no public key is configured"));
  if (auto ready = ensure_sodium(); !ready) return std::unexpected(ready.error());
  auto key_file = decode_base64(public_key_base64);
  if (!key_file) return std::unexpected(std::string("the public key is not valid base64"));
  auto key = parse_minisign_public_key(*key_file);
  if (!key) return std::unexpected(key.error());
  auto signature_file = decode_base64(signature_base64);
  if (!signature_file) return std::unexpected(std::string("the signature is not valid base64"));
  auto signature = parse_minisign_signature(*signature_file);
  if (!signature) return std::unexpected(signature.error());
  return std::pair{*key, std::move(*signature)};
}

std::expected<void, std::string> verify_minisign_base64(std::string_view public_key_base64,
                                                        std::string_view signature_base64,
                                                        std::string_view message) {
  auto parsed = parse_minisign_base64(public_key_base64, signature_base64);
  if (!parsed) return std::unexpected(parsed.error());
  return verify_minisign(parsed->first, parsed->second, message);
}

}  // namespace tolvo::platform
