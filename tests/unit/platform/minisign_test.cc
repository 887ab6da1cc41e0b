/*
 * Checks minisign verification with keys and signatures that MinisignSigner makes during the test.
 * Two ways in are used: the base64 form, where key and signature are each a whole minisign file
 * wrapped in base64, and the split form, where parsing comes first and a reader then supplies the
 * message. The error texts are compared to tell apart a wrong file, a wrong key and an altered
 * comment.
 */
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/minisign_signer.h"

namespace tolvo::platform {
namespace {

using testing::base64;
using testing::MinisignSigner;

TEST(Minisign, VerifiesPrehashedAndLegacySignatures) {
  MinisignSigner signer;
  // The length is given because the text holds a zero byte: 1 + 17 + 1 + 1 bytes, and the
  // literal's closing zero makes 21. The literal is split after the first escape because E is a
  // hex digit and would be read into it.
  const std::string package = std::string(
      "\x7f"
      "ELF package bytes\0\xff",
      21);
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    auto signature = parse_minisign_signature(signer.signature_file(package, prehashed));
    ASSERT_TRUE(signature.has_value()) << signature.error();
    EXPECT_EQ(signature->prehashed, prehashed);
    EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:pkg");
    auto ok = verify_minisign_base64(signer.public_key_base64(),
                                     signer.signature_base64(package, prehashed), package);
    EXPECT_TRUE(ok.has_value()) << ok.error();

    std::string tampered = package;
    // Flips the lowest bit of one byte, F to G, and leaves the length unchanged.
    tampered[3] ^= 1;
    auto bad = verify_minisign_base64(signer.public_key_base64(),
                                      signer.signature_base64(package, prehashed), tampered);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "the signature does not match the file");
  }
}

// A message read in pieces verifies as the whole does; each piece counts, in its order.
TEST(Minisign, VerifiesAMessageReadInPieces) {
  MinisignSigner signer;
  const std::string package = "first piece|second piece|third piece";
  const std::vector<std::string_view> pieces = {"first piece|", "second piece|", "third piece"};
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    auto parsed = parse_minisign_base64(signer.public_key_base64(),
                                        signer.signature_base64(package, prehashed));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Builds a reader that hands the pieces on in the given order. The order is captured by value
    // because the reader outlives this call.
    auto read = [&](std::vector<std::string_view> order) -> MinisignMessageReader {
      return [order](const std::function<void(std::string_view)>& piece)
                 -> std::expected<void, std::string> {
        for (auto p : order) piece(p);
        return {};
      };
    };
    auto ok = verify_minisign(parsed->first, parsed->second, read(pieces));
    EXPECT_TRUE(ok.has_value()) << ok.error();
    // The first order has all the right bytes in the wrong places. The second has only the last
    // piece, which catches a verifier that forgets what came before it.
    for (auto wrong : {std::vector{pieces[0], pieces[2], pieces[1]}, std::vector{pieces[2]}}) {
      auto bad = verify_minisign(parsed->first, parsed->second, read(wrong));
      ASSERT_FALSE(bad.has_value());
      EXPECT_EQ(bad.error(), "the signature does not match the file");
    }
    // An error from the reader is passed on as it is, so a failed read is not reported as a
    // mismatch.
    auto failed_read = verify_minisign(parsed->first, parsed->second,
                                       [](const auto&) -> std::expected<void, std::string> {
                                         return std::unexpected(std::string("disk gone"));
                                       });
    EXPECT_EQ(failed_read.error(), "disk gone");
  }
}

TEST(Minisign, CrlfFilesVerify) {
  MinisignSigner signer;
  auto crlf = [](std::string text) {
    // After the insert the newline has moved to i + 1, so the search resumes at i + 2; from i + 1
    // it would find the same newline forever. With a newline at 1, the next search starts at 3.
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 2)) {
      text.insert(i, "\r");
    }
    return text;
  };
  auto ok = verify_minisign_base64(base64(crlf(signer.public_key_file())),
                                   base64(crlf(signer.signature_file("data"))), "data");
  EXPECT_TRUE(ok.has_value()) << ok.error();
}

TEST(Minisign, TrustedCommentIsCoveredByTheGlobalSignature) {
  MinisignSigner signer;
  std::string file = signer.signature_file("data");
  std::string forged = file;
  // Both texts are 20 characters long and differ in the last digit only. The file's own signature
  // still matches, so the failure has to come from the global signature, which covers the comment.
  forged.replace(forged.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  auto bad = verify_minisign_base64(signer.public_key_base64(), base64(forged), "data");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "the trusted comment's signature does not verify");
}

TEST(Minisign, WrongKeysFail) {
  MinisignSigner signer;
  MinisignSigner stranger;
  std::string sig = signer.signature_base64("data");

  // Another key under the same id: the signature itself fails.
  stranger.set_key_id(signer.key_id());
  auto wrong = verify_minisign_base64(stranger.public_key_base64(), sig, "data");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "the signature does not match the file");

  MinisignSigner other_id;
  // The id is printed from its last byte to its first, so bytes 1 to 8 read 0807060504030201 in
  // the error.
  other_id.set_key_id({1, 2, 3, 4, 5, 6, 7, 8});
  auto mismatch = verify_minisign_base64(other_id.public_key_base64(), sig, "data");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), "the signature was made with key " +
                                  format_minisign_key_id(signer.key_id()) +
                                  ", not with the trusted key 0807060504030201");

  auto empty = verify_minisign_base64("", sig, "data");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "no public key is configured");
}

TEST(Minisign, MalformedPublicKeysAreRejected) {
  MinisignSigner signer;
  std::string good_line = signer.public_key_file().substr(signer.public_key_file().find('\n') + 1);
  good_line.pop_back();
  // The decoded key line must be 42 bytes beginning with Ed: 41 bytes fail by length, ED plus 40
  // bytes by the first two.
  const std::string cases[] = {
      "",
      good_line,                                           // no comment line
      "comment\n" + good_line,                             // comment without its prefix
      "untrusted comment: k\n" + good_line + "\nextra\n",  // a third line
      "untrusted comment: k\nnot base64!\n",
      "untrusted comment: k\n" + base64(std::string(41, 'E')) + "\n",         // too short
      "untrusted comment: k\n" + base64("ED" + std::string(40, 'x')) + "\n",  // not "Ed"
  };
  for (const std::string& file : cases) {
    EXPECT_FALSE(parse_minisign_public_key(file).has_value()) << file;
    EXPECT_FALSE(verify_minisign_base64(base64(file), signer.signature_base64("d"), "d"));
  }
  EXPECT_TRUE(parse_minisign_public_key(signer.public_key_file()).has_value());
  EXPECT_FALSE(verify_minisign_base64(signer.public_key_file(), signer.signature_base64("d"), "d"))
      << "the key file itself, not its base64, is refused";
}

TEST(Minisign, MalformedSignaturesAreRejected) {
  MinisignSigner signer;
  std::string good = signer.signature_file("d");
  // Returns line n, counted from 0, without its newline. The file has four: comment, signature,
  // trusted comment, global signature.
  auto line = [&](int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
    return good.substr(start, good.find('\n', start) - start);
  };
  // The full sizes are 74 bytes for the signature line and 64 for the global one, so 73 and 63 are
  // one short. The extra = breaks the base64 padding.
  const std::string cases[] = {
      "",
      line(0) + "\n" + line(1) + "\n" + line(2) + "\n",  // no global signature
      line(0) + "\n" + line(1) + "\ncomment: x\n" + line(3) + "\n",
      "comment\n" + line(1) + "\n" + line(2) + "\n" + line(3) + "\n",
      line(0) + "\n" + base64(std::string(73, 'E')) + "\n" + line(2) + "\n" + line(3) + "\n",
      line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + base64(std::string(63, 'x')) + "\n",
      line(0) + "\n" + line(1) + "=\n" + line(2) + "\n" + line(3) + "\n",
      signer.signature_file("d", true, "t", "XX"),  // unknown algorithm
  };
  for (const std::string& file : cases) {
    EXPECT_FALSE(parse_minisign_signature(file).has_value()) << file;
    EXPECT_FALSE(verify_minisign_base64(signer.public_key_base64(), base64(file), "d"));
  }
  // The untouched file parses, so the cases above fail through their changes.
  EXPECT_TRUE(parse_minisign_signature(good).has_value());
  EXPECT_FALSE(verify_minisign_base64(signer.public_key_base64(), good, "d"))
      << "the signature file itself, not its base64, is refused";
}

}  // namespace
}  // namespace tolvo::platform
