/*
 * Checks the generated application context against literal expectations: policy text, names and
 * versions, settings, window icon and embedded page files. Each test builds its own context with
 * make() and so depends on no other. The later tests go beyond stored values: they read files back
 * through the asset store or serve_asset() and compare them with the source files, the policy and
 * the script hash. That ties together values which must agree for the page to load under its own
 * policy.
 */
#include "context/application_context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "main/app_state.h"
#include "main/commands.h"
#include "platform/assets.h"
#include "support/temp_dir.h"

namespace tolvo::context {
namespace {

platform::ApplicationContext make() { return generate_context(bootstrap_assets()); }

// Builds a hash source as a policy spells it: the SHA-256 digest in standard padded base64,
// between quotes. The encoded length from libsodium includes the terminating zero, so the buffer
// can be read as a C string.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

TEST(ApplicationContext, PolicyTextIsExact) {
  EXPECT_EQ(make().config.csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST(ApplicationContext, NamesAndVersionsAgree) {
  auto context = make();
  EXPECT_EQ(context.config.product_name, "TOLVO Code");
  EXPECT_EQ(context.package_info.name, context.config.product_name);
  EXPECT_EQ(shell::MAIN_WINDOW_TITLE, context.config.product_name);
  EXPECT_EQ(context.config.version, "0.25.6");
  EXPECT_EQ(context.package_info.version.to_string(), "0.25.6");
  EXPECT_EQ(shell::DESKTOP_VERSION, context.config.version);
  EXPECT_EQ(context.package_info.description, "Thin desktop shell for TOLVO Code Web Shell");
  EXPECT_EQ(context.config.identifier, "com.tolvo.code");
}

TEST(ApplicationContext, ConfigurationHoldsItsSettings) {
  auto context = make();
  EXPECT_TRUE(context.config.windows.empty());
  EXPECT_EQ(context.config.capabilities,
            (std::vector<std::string>{"bootstrap", "web-shell-external-url"}));
  EXPECT_TRUE(context.config.with_global_script_object);
  EXPECT_EQ(context.config.frontend_dist, "../bootstrap");
  EXPECT_EQ(
      context.config.bundle_icons,
      (std::vector<std::string>{"icons/icon.png", "icons/icon.icns", "icons/icon.ico",
                                "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"}));
  // Compared as compact JSON text, so an added key or a changed value fails here as well.
  EXPECT_EQ(context.config.plugins.dump(), R"({"updater":{"endpoints":[],"pubkey":""}})");
  EXPECT_EQ(context.plugin_scripts.size(), 4u);
}

TEST(ApplicationContext, DefaultWindowIconIsThirtyTwoSquareRgba) {
  auto icon = make().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels of 4 bytes each make 4096. It is an ASSERT because the checks below index into
  // the buffer.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Transparent ground around an opaque green mark.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 16 starts at byte (16 * 32 + 16) * 4 = 2112, so alpha is byte 2115, and green
  // at 2113 must exceed red at 2112.
  std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon.rgba[centre + 3], 255);
  EXPECT_GT(icon.rgba[centre + 1], icon.rgba[centre + 0]);
}

TEST(ApplicationContext, EmbedsTheFourPageFiles) {
  auto assets = make().assets;
  for (const char* path :
       {"/index.html", "/bootstrap.js", "/brand-logo.png", "/vizo-code-logo.svg"}) {
    SCOPED_TRACE(path);
    ASSERT_NE(assets.find(path), nullptr);
    auto served = assets.read(path);
    ASSERT_TRUE(served);
    EXPECT_EQ(*served, testing::read_file(std::string(TOLVO_SOURCE_DIR "/bootstrap") + path));
    // Stored compressed.
    EXPECT_LT(assets.find(path)->brotli.size(), assets.find(path)->size + 16);
  }
  EXPECT_EQ(assets.find("index.html"), nullptr);  // looked up with the leading slash
}

TEST(ApplicationContext, PageCarriesTheSamePolicyInItsMetaElement) {
  auto page = make().assets.read("/index.html");
  ASSERT_TRUE(page);
  const std::string meta = "http-equiv=\"Content-Security-Policy\"";
  auto at = page->find(meta);
  ASSERT_NE(at, std::string::npos);
  // The search starts at the policy's own element, so a content attribute of an earlier meta
  // element is not picked up.
  auto content = page->find("content=\"", at);
  ASSERT_NE(content, std::string::npos);
  // Skips the 9 characters of content=" so that the text taken runs from there to the closing
  // quote.
  content += 9;
  EXPECT_EQ(page->substr(content, page->find('"', content) - content), CONTENT_SECURITY_POLICY);
}

TEST(ApplicationContext, ScriptHashIsTheDigestOfTheServedScript) {
  auto context = make();
  auto script = platform::serve_asset(context.assets, context.config.csp, "/bootstrap.js");
  ASSERT_EQ(script.status, 200);
  // sodium_init() gives 0 the first time and 1 when the library is already set up; only a negative
  // result is a failure.
  ASSERT_EQ(sodium_init() >= 0, true);
  ASSERT_EQ(context.assets.script_hashes.size(), 1u);
  EXPECT_EQ(context.assets.script_hashes[0], sha256_source(script.body));
  // 8 characters for 'sha256- with its opening quote, 44 for the base64 of 32 bytes and 1 for the
  // closing quote make 53.
  EXPECT_EQ(context.assets.script_hashes[0].size(), 53u);
  EXPECT_EQ(script.body, testing::read_file(TOLVO_SOURCE_DIR "/bootstrap/bootstrap.js"));
}

TEST(ApplicationContext, RootServesThePageWithAFreshNonceInItsPolicy) {
  auto context = make();
  auto first = platform::serve_asset(context.assets, context.config.csp, "/");
  auto second = platform::serve_asset(context.assets, context.config.csp, "/index.html");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.mime, "text/html");
  EXPECT_EQ(first.body.find(platform::kStyleNoncePlaceholder), std::string::npos);
  ASSERT_EQ(first.headers.size(), 1u);
  EXPECT_EQ(first.headers[0].first, "Content-Security-Policy");
  const std::string& policy = first.headers[0].second;
  auto nonce_at = policy.find("'nonce-");
  ASSERT_NE(nonce_at, std::string::npos);
  // The value starts 7 characters after the opening quote of 'nonce- and ends before the next
  // quote. The same value must then stand in a nonce attribute of the body, or the browser would
  // not match the two.
  std::string nonce = policy.substr(nonce_at + 7, policy.find('\'', nonce_at + 7) - nonce_at - 7);
  EXPECT_NE(first.body.find("nonce=\"" + nonce + "\""), std::string::npos);
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self' " + context.assets.script_hashes[0] + ";"),
            std::string::npos);
  EXPECT_NE(first.headers[0].second, second.headers[0].second);  // fresh per response
  EXPECT_EQ(platform::serve_asset(context.assets, context.config.csp, "/missing.js").status, 404);
}

}  // namespace
}  // namespace tolvo::context
