/*
 * Produces the text of minisign public key and signature files in memory. One key pair and key id
 * are drawn at construction and shared by the later calls, so a signature file matches the public
 * key file of the same object. Signing yields two signatures: one over the message or its digest,
 * and one over that signature joined with the trusted comment.
 */
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvo::testing {

inline std::string base64(std::string_view bytes) {
  // The macro's length counts a terminating NUL: 3 input bytes give 5, of which 4 are kept.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Makes minisign key and signature files with a fresh Ed25519 key pair, as the release tooling
// would.
class MinisignSigner {
 public:
  MinisignSigner() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Affects only files made afterwards. The id is written beside the signature but is not part of
  // the signed data, so changing it leaves the signatures themselves valid.
  void set_key_id(const std::array<std::uint8_t, 8>& id) { key_id_ = id; }
  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

  std::string public_key_file() const {
    // 2 + 8 + 32 = 42 bytes, which encode to 56 characters.
    std::string raw = "Ed" + bytes(key_id_) + bytes(public_key_);
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
  }
  // Encodes the whole file, comment line included, so the key inside ends up encoded twice.
  std::string public_key_base64() const { return base64(public_key_file()); }

  std::string signature_file(std::string_view message, bool prehashed = true,
                             const std::string& trusted_comment = "timestamp:1700000000\tfile:pkg",
                             std::string_view algorithm = "") const {
    std::string signed_data(message);
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         nullptr, 0);
      // From here the 64-byte digest is what gets signed, in place of the message.
      signed_data.assign(reinterpret_cast<char*>(digest), sizeof digest);
    }
    std::string signature = sign(signed_data);
    // Covers the trusted comment too, so editing that comment breaks this signature while the
    // first still verifies.
    std::string global = sign(signature + trusted_comment);
    // An explicit algorithm changes only the label, not what was signed, so a label that disagrees
    // with `prehashed` can be produced.
    std::string alg = algorithm.empty() ? (prehashed ? "ED" : "Ed") : std::string(algorithm);
    return "untrusted comment: signature from minisign secret key\n" +
           base64(alg + bytes(key_id_) + signature) + "\ntrusted comment: " + trusted_comment +
           "\n" + base64(global) + "\n";
  }
  std::string signature_base64(std::string_view message, bool prehashed = true) const {
    return base64(signature_file(message, prehashed));
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<std::uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string sign(std::string_view data) const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), secret_key_.data());
    return bytes(sig);
  }

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace tolvo::testing
