/*
 * Exercises the updater from its JSON settings through manifest parsing and the check to the
 * install, against a real HTTP server on the loopback address. The parsing tests stand alone; the
 * others share a fixture in which a copy of /bin/true plays the installed program and the bytes of
 * /bin/false the new one, so the exit code tells which is in place. A typical install test routes
 * a manifest and a package, builds an updater at version 0.25.6, calls check() and then installs
 * what it found. Routes must be set before the request that reads them, and the server's record of
 * requests shows what was asked.
 */
#include "platform/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/minisign.h"
#include "support/local_http_server.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace tolvo::platform {
namespace {

using testing::base64;
using testing::LocalHttpServer;
using testing::MinisignSigner;
using testing::read_file;
using testing::Reply;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// value() throws on text that does not parse, so a mistyped version fails the test at once.
SemVer version(const char* text) { return SemVer::parse(text).value(); }

// Puts the entry under update_platform_key(), so the tests do not depend on the machine they run
// on. The second entry is a decoy: an updater that picked the wrong platform would come back with
// its URL. The signature goes in as given and need not be a real one.
std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature) {
  nlohmann::ordered_json doc = {
      {"version", version},
      {"notes", "Faster start"},
      {"date", "2025-03-01T12:00:00Z"},
      {"platforms",
       {{std::string(update_platform_key()), {{"url", url}, {"signature", signature}}},
        {"other-platform", {{"url", "https://example.invalid/x"}, {"signature", "c2ln"}}}}}};
  return doc.dump();
}

TEST(UpdaterConfig, ReadsThePluginSettings) {
  // Empty endpoints and an empty key are valid settings. The missing endpoint becomes an error in
  // Updater::create, the missing key when an update is to be installed.
  auto shipped =
      UpdaterConfig::from_json({{"endpoints", nlohmann::ordered_json::array()}, {"pubkey", ""}});
  ASSERT_TRUE(shipped.has_value()) << shipped.error();
  EXPECT_TRUE(shipped->endpoints.empty());
  EXPECT_TRUE(shipped->pubkey.empty());

  auto set = UpdaterConfig::from_json(
      {{"endpoints", {"https://a.example/m.json", "http://b.example/m"}}, {"pubkey", "S0VZ"}});
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(set->endpoints,
            (std::vector<std::string>{"https://a.example/m.json", "http://b.example/m"}));
  EXPECT_EQ(set->pubkey, "S0VZ");

  // One wrong type each: the whole is not an object, the endpoints are not a list, an endpoint is
  // not a text, the key is not a text.
  const nlohmann::ordered_json bad[] = {
      nlohmann::ordered_json::array(),
      {{"endpoints", "https://a.example"}},
      {{"endpoints", {1}}},
      {{"pubkey", 5}},
  };
  for (const auto& settings : bad) {
    EXPECT_FALSE(UpdaterConfig::from_json(settings).has_value()) << settings.dump();
  }
}

// The refusal comes at creation, before any check, so callers learn that updates are off without a
// request being made.
TEST(UpdaterConfig, NoEndpointMeansNoUpdater) {
  auto updater = Updater::create({}, version("0.25.6"), 3s);
  ASSERT_FALSE(updater.has_value());
  EXPECT_EQ(updater.error(), "no update endpoint is configured");
}

TEST(UpdateManifest, ParsesTheDocumentedForm) {
  // Two details matter here: the unknown "future" member must be skipped rather than refused, and
  // the upper-case HTTPS must pass the test for an http or https URL.
  auto manifest = parse_update_manifest(R"({
    "version": "1.4.0-beta.2",
    "notes": "Fixes",
    "date": "2025-03-01T12:00:00Z",
    "future": {"ignored": true},
    "platforms": {
      "linux-x86_64": {"url": "https://dl.example/tolvo", "signature": "c2ln"},
      "windows-x86_64": {"url": "HTTPS://dl.example/setup.exe", "signature": "c2lnMg=="}
    }
  })");
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version.to_string(), "1.4.0-beta.2");
  EXPECT_EQ(manifest->notes, "Fixes");
  EXPECT_EQ(manifest->date, "2025-03-01T12:00:00Z");
  ASSERT_EQ(manifest->platforms.size(), 2u);
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://dl.example/tolvo");
  EXPECT_EQ(manifest->platforms.at("windows-x86_64").signature, "c2lnMg==");

  // Notes and date may be missing and then hold no value, which differs from an empty text. An
  // empty platforms object parses too; whether there is a package for this machine is judged
  // later, in check().
  auto minimal = parse_update_manifest(R"({"version":"1.0.0","platforms":{}})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_FALSE(minimal->notes.has_value());
  EXPECT_FALSE(minimal->date.has_value());
}

TEST(UpdateManifest, RejectsMalformedDocuments) {
  const std::string entry = R"({"url":"https://dl.example/x","signature":"c2ln"})";
  struct Case {
    std::string body;
    // The beginning of the message. The entries for an unusable version end in a colon, and what
    // follows it is not compared.
    std::string error;
  };
  // Some near misses worth keeping: a byte that is not UTF-8 must give an error and not an
  // exception, a null date is not the same as a missing one, and "https:/" lacks a slash. The last
  // entry pairs a good platform with a bad one: a single bad entry refuses the whole manifest,
  // even if it is for another platform.
  const Case cases[] = {
      {"", "the manifest is not valid JSON"},
      {"{\"version\":\"1.0.0\",", "the manifest is not valid JSON"},
      {"{\"version\":\"1.0.0\xff\",\"platforms\":{}}", "the manifest is not valid JSON"},
      {"[]", "the manifest is not a JSON object"},
      {R"({"platforms":{}})", "the manifest has no \"version\" text"},
      {R"({"version":100,"platforms":{}})", "the manifest has no \"version\" text"},
      {R"({"version":"v1.0.0","platforms":{}})", "the manifest's version is not usable: "},
      {R"({"version":"1.0","platforms":{}})", "the manifest's version is not usable: "},
      {R"({"version":"1.0.0"})", "the manifest has no \"platforms\" object"},
      {R"({"version":"1.0.0","platforms":[]})", "the manifest has no \"platforms\" object"},
      {R"({"version":"1.0.0","notes":5,"platforms":{}})", "the manifest's \"notes\" is not a text"},
      {R"({"version":"1.0.0","date":null,"platforms":{}})",
       "the manifest's \"date\" is not a text"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"x"}})",
       "the manifest's the entry for \"linux-x86_64\" is not an object"},
      {R"({"version":"1.0.0","platforms":{"p":{"signature":"c2ln"}}})",
       "the manifest's the entry for \"p\" has no \"url\" text"},
      {R"({"version":"1.0.0","platforms":{"p":{"url":"","signature":"c2ln"}}})",
       "the manifest's the entry for \"p\" has no \"url\" text"},
      {R"({"version":"1.0.0","platforms":{"p":{"url":"https://x/y","signature":7}}})",
       "the manifest's the entry for \"p\" has no \"signature\" text"},
      {R"({"version":"1.0.0","platforms":{"p":{"url":"file:///bin/sh","signature":"c2ln"}}})",
       "the manifest's the entry for \"p\" has a \"url\" that is not http or https"},
      {R"({"version":"1.0.0","platforms":{"ok":)" + entry +
           R"(,"p":{"url":"https:/","signature":"c2ln"}}})",
       "the manifest's the entry for \"p\" has a \"url\" that is not http or https"},
  };
  for (const Case& c : cases) {
    auto manifest = parse_update_manifest(c.body);
    ASSERT_FALSE(manifest.has_value()) << c.body;
    EXPECT_TRUE(manifest.error().starts_with(c.error)) << c.body << "\n" << manifest.error();
  }
}

// A temporary install folder holding a copy of an executable, an update server and a signing
// key.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so this string must be modifiable.
    std::string folder = (fs::temp_directory_path() / "tolvo-updater-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    install_dir_ = folder;
    target_ = install_dir_ / "tolvo-code-desktop";
    fs::copy_file("/bin/true", target_);
    // An unusual mode for a newly made file, so finding 0750 after an install shows that the mode
    // was carried over from the old executable.
    fs::permissions(target_, fs::perms(0750));
    old_bytes_ = read_file(target_);
    new_bytes_ = read_file("/bin/false");
    // Where true and false are one multi-call binary, their bytes are equal and no test could tell
    // the old file from the new. A fatal failure in SetUp keeps the test body from running.
    ASSERT_NE(old_bytes_, new_bytes_);
  }
  void TearDown() override { fs::remove_all(install_dir_); }

  // `limit` bounds the requests of check(), not the download. At least one endpoint is needed,
  // since create() refuses an empty list.
  Updater make_updater(std::vector<std::string> endpoints, std::string pubkey,
                       std::chrono::milliseconds limit = 5s) {
    // The explicit target is essential: without it the updater aims at the running executable,
    // which here is the test program itself.
    auto updater = Updater::create({std::move(endpoints), std::move(pubkey)}, version("0.25.6"),
                                   limit, {target_});
    EXPECT_TRUE(updater.has_value()) << updater.error();
    return std::move(*updater);
  }

  // Serves a manifest announcing version with the package at /pkg signed by signer_.
  void publish(const std::string& version, Reply package) {
    server_.route("/pkg", std::move(package));
    // The signature covers new_bytes_ whatever `package` holds, so a caller that wants the install
    // to succeed must serve exactly those bytes.
    server_.route("/manifest", {.body = manifest_json(version, server_.url("/pkg"),
                                                      signer_.signature_base64(new_bytes_))});
  }

  // check() answers in two layers: an error when no endpoint gave a usable answer, and otherwise
  // an optional that is empty when there is nothing newer. Either miss is reported here and gives
  // an empty Update, so the caller goes on without an exception.
  Update find_update(Updater& updater) {
    auto found = updater.check();
    EXPECT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found.has_value() && found->has_value());
    return found.value_or(std::nullopt).value_or(Update{});
  }

  void expect_target_untouched() {
    EXPECT_EQ(read_file(target_), old_bytes_);
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750));
    // A default-constructed iterator marks the end, so this lists the whole folder. Comparing it
    // with the target alone also catches a temporary file that a failed install left.
    std::vector<fs::path> entries(fs::directory_iterator(install_dir_), {});
    EXPECT_EQ(entries, std::vector<fs::path>{target_}) << "leftovers in the install folder";
  }

  // system() returns a wait status, not an exit code: on Linux, /bin/false gives 256, from which
  // WEXITSTATUS takes 1. The old program gives 0, the new one 1, and one ended by a signal -1.
  int run_target() {
    int status = std::system(target_.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // GoogleTest makes a new fixture for each test, so the routes and recorded requests start empty.
  LocalHttpServer server_;
  MinisignSigner signer_;
  fs::path install_dir_;
  fs::path target_;
  std::string old_bytes_;
  std::string new_bytes_;
};

TEST_F(UpdaterTest, NoUpdateFor204OrAVersionThatIsNotNewer) {
  server_.route("/none", {.status = 204});
  Updater none = make_updater({server_.url("/none")}, signer_.public_key_base64());
  auto answer = none.check();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // No update is a success with an empty optional, not an error.
  EXPECT_FALSE(answer->has_value());

  // In order: the same version; build metadata, which does not count in the comparison; a
  // pre-release, which comes before its release; a lower patch; and 0.9.99, which is older because
  // 9 is less than 25 as a number, though "9" sorts after "2" as text.
  for (const char* announced :
       {"0.25.6", "0.25.6+build.9", "0.25.6-rc.1", "0.25.5", "0.9.99", "0.0.1"}) {
    server_.route("/manifest", {.body = manifest_json(announced, server_.url("/pkg"), "c2ln")});
    Updater updater = make_updater({server_.url("/manifest")}, signer_.public_key_base64());
    auto checked = updater.check();
    ASSERT_TRUE(checked.has_value()) << announced << ": " << checked.error();
    EXPECT_FALSE(checked->has_value()) << announced;
  }
}

TEST_F(UpdaterTest, NewerVersionIsFound) {
  // 0.25.7-beta.1 counts as newer since patch 7 against 6 decides before the pre-release part is
  // looked at. The version found must keep its suffixes, the build metadata included.
  for (const char* announced : {"0.25.7-beta.1", "0.26.0", "1.0.0+build.5"}) {
    server_.route("/manifest",
                  {.body = manifest_json(announced, server_.url("/pkg"), "c2lnbmF0dXJl")});
    Updater updater = make_updater({server_.url("/manifest")}, signer_.public_key_base64());
    Update update = find_update(updater);
    EXPECT_EQ(update.version, announced);
    EXPECT_EQ(update.download_url, server_.url("/pkg"));
    // check() hands the signature on unverified; it is judged in download_and_install, so a
    // placeholder will do here.
    EXPECT_EQ(update.signature, "c2lnbmF0dXJl");
    EXPECT_EQ(update.notes, "Faster start");
    EXPECT_EQ(update.date, "2025-03-01T12:00:00Z");
  }
  EXPECT_EQ(server_.requests().back().header("Accept"), "application/json");
}

TEST_F(UpdaterTest, FailedAnswersNameTheEndpointAndTheCause) {
  // The inner block ends the server before its port is used, so that a connection to it is
  // refused.
  int closed_port;
  {
    LocalHttpServer gone;
    closed_port = gone.port();
  }
  server_.route("/late", {.body = manifest_json("9.0.0", "https://x/y", "c2ln"), .delay = 30s});
  // Here the headers arrive in time and only the body hangs: the limit must cover the whole
  // answer, not just the wait for its start.
  server_.route("/stalled",
                {.body = manifest_json("9.0.0", "https://x/y", "c2ln"), .stall_body = true});
  server_.route("/gone", {.status = 410});
  // A success status other than 200 and 204 is a failure as well, so it cannot pass for "no
  // update".
  server_.route("/accepted", {.status = 202, .body = "{}"});
  server_.route("/html", {.body = "<html>sorry</html>"});
  // A newer version without a package for this platform is an error that names the version, not a
  // quiet "no update".
  server_.route("/elsewhere",
                {.body = R"({"version":"9.0.0","platforms":{"plan9-mips":{"url":"https://x/y",)"
                         R"("signature":"c2ln"}}})"});
  struct Case {
    std::string url;
    std::string cause;
  };
  const Case cases[] = {
      {server_.url("/late"), "Timeout was reached"},
      {server_.url("/stalled"), "Timeout was reached"},
      {server_.url("/gone"), "the server answered with HTTP status 410"},
      {server_.url("/accepted"), "the server answered with HTTP status 202 instead of 200 or 204"},
      {server_.url("/html"), "the manifest is not valid JSON"},
      {server_.url("/elsewhere"),
       "the manifest offers version 9.0.0 but nothing for " + std::string(update_platform_key())},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/m", "connect"},
  };
  for (const Case& c : cases) {
    Updater updater = make_updater({c.url}, signer_.public_key_base64(), 300ms);
    auto checked = updater.check();
    ASSERT_FALSE(checked.has_value()) << c.url;
    const std::string prefix = "update endpoint " + c.url + " failed: ";
    EXPECT_TRUE(checked.error().starts_with(prefix)) << checked.error();
    // The search starts after the prefix, so a cause such as "connect" must come from the reason
    // and cannot be matched in the endpoint's URL.
    EXPECT_NE(checked.error().find(c.cause, prefix.size()), std::string::npos) << checked.error();
  }
}

TEST_F(UpdaterTest, EndpointsAreAskedInOrderUntilOneAnswers) {
  server_.route("/late", {.body = "{}", .delay = 30s});
  server_.route("/broken", {.body = "{"});
  server_.route("/none", {.status = 204});
  server_.route("/manifest", {.body = manifest_json("0.30.0", server_.url("/pkg"), "c2ln")});

  // The first endpoint times out, the second sends broken JSON and the third answers. The fourth
  // would say "no update" and must not be asked once the third has given an answer.
  Updater updater = make_updater({server_.url("/late"), server_.url("/broken"),
                                  server_.url("/manifest"), server_.url("/none")},
                                 signer_.public_key_base64(), 300ms);
  EXPECT_EQ(find_update(updater).version, "0.30.0");
  std::vector<std::string> asked;
  for (const auto& request : server_.requests()) asked.push_back(request.target);
  EXPECT_EQ(asked, (std::vector<std::string>{"/late", "/broken", "/manifest"}));

  // When several endpoints fail, the error gives their number and the full message of the last. A
  // lone endpoint's failure is reported without that introduction.
  Updater failing = make_updater({server_.url("/late"), server_.url("/broken")},
                                 signer_.public_key_base64(), 300ms);
  auto checked = failing.check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "all 2 update endpoints failed; the last: update endpoint " +
                                 server_.url("/broken") +
                                 " failed: the manifest is not valid JSON");
}

TEST_F(UpdaterTest, VerifiedPackageReplacesTheExecutableAtomically) {
  publish("0.26.0", {.body = new_bytes_, .chunk_bytes = 4096, .chunk_pause = 1ms});
  Updater updater = make_updater({server_.url("/manifest")}, signer_.public_key_base64());
  Update update = find_update(updater);
  // Makes sure that the old program runs and exits with 0, without which the 1 at the end would
  // prove nothing.
  ASSERT_EQ(run_target(), 0);

  // A reader of the old file keeps seeing it whole: the file is replaced, never rewritten.
  std::ifstream old_reader(target_, std::ios::binary);
  std::uint64_t chunk_bytes = 0;
  std::optional<std::uint64_t> total;
  int finished = 0;
  bool chunk_after_finish = false;
  auto installed = update.download_and_install(
      [&](std::size_t chunk, std::optional<std::uint64_t> announced) {
        chunk_bytes += chunk;
        total = announced;
        // Stays true once set, so a single chunk reported after the finish call is caught,
        // whatever comes later.
        chunk_after_finish = chunk_after_finish || finished > 0;
      },
      [&] { ++finished; });
  ASSERT_TRUE(installed.has_value()) << installed.error();

  EXPECT_EQ(chunk_bytes, new_bytes_.size());
  // Also fails when no length was announced, since an empty optional equals no number.
  EXPECT_EQ(total, new_bytes_.size());
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(chunk_after_finish);
  EXPECT_EQ(read_file(target_), new_bytes_);
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750));
  std::vector<fs::path> entries(fs::directory_iterator(install_dir_), {});
  EXPECT_EQ(entries, std::vector<fs::path>{target_});
  // Nothing was read from this stream before the install, so the bytes come from the file it has
  // held open. Had the install written into that file, they would be the new ones or cut short.
  std::stringstream still_old;
  still_old << old_reader.rdbuf();
  EXPECT_EQ(still_old.str(), old_bytes_);
  EXPECT_EQ(run_target(), 1) << "the installed file is the new executable";
}

TEST_F(UpdaterTest, SymlinkedTargetReplacesTheFileItLinksTo) {
  fs::path link = install_dir_ / "launcher";
  // The link's text is just the file name, which is resolved against the folder the link stands
  // in.
  fs::create_symlink(target_.filename(), link);
  publish("0.26.0", {.body = new_bytes_});
  // Built directly because make_updater aims at target_, while this test must aim at the link. An
  // install that replaced the link itself would fail both checks below: the launcher would be a
  // plain file and the real executable still old.
  auto updater = Updater::create({{server_.url("/manifest")}, signer_.public_key_base64()},
                                 version("0.25.6"), 5s, {link});
  ASSERT_TRUE(updater.has_value()) << updater.error();
  auto installed = find_update(*updater).download_and_install(nullptr, nullptr);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target_), new_bytes_);
}

// Dividing by 6 and adding 1 keeps the body to six pieces at most: 30000 bytes give pieces of
// 5001, five of them full and a last one of 4995.
TEST_F(UpdaterTest, DownloadIsNotBoundByTheRequestTimeLimit) {
  // About 1.2 s of trickling against a 200 ms limit on the check.
  publish("0.26.0",
          {.body = new_bytes_, .chunk_bytes = new_bytes_.size() / 6 + 1, .chunk_pause = 200ms});
  Updater updater = make_updater({server_.url("/manifest")}, signer_.public_key_base64(), 200ms);
  auto installed = find_update(updater).download_and_install([](auto, auto) {}, [] {});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_file(target_), new_bytes_);
}

TEST_F(UpdaterTest, NothingIsInstalledWhenDownloadOrVerificationFails) {
  MinisignSigner stranger;
  // Signs with the right key under another id, so the refusal must come from the id alone. Eight
  // bytes of 9 appear in the message as 0909090909090909.
  MinisignSigner same_key_other_id = signer_;
  same_key_other_id.set_key_id({9, 9, 9, 9, 9, 9, 9, 9});
  std::string tampered = new_bytes_;
  // Flips one bit in the middle and keeps the length, so that neither a size check nor the HTTP
  // transfer can notice; it takes the signature.
  tampered[tampered.size() / 2] ^= 0x20;

  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    Reply package;
    std::string error;
    // Whether the package arrives whole before the failure, in which case the finish callback has
    // run once.
    bool downloaded;
  };
  const std::string url = server_.url("/pkg");
  const Case cases[] = {
      {"404",
       signer_.public_key_base64(),
       signer_.signature_base64(new_bytes_),
       {.status = 404, .body = "no such package"},
       "the download of " + url + " failed: the server answered with HTTP status 404",
       false},
      {"wrong key",
       stranger.public_key_base64(),
       signer_.signature_base64(new_bytes_),
       {.body = new_bytes_},
       "the update's signature does not verify: the signature was made with key ",
       false},
      {"empty key",
       "",
       signer_.signature_base64(new_bytes_),
       {.body = new_bytes_},
       "the update's signature does not verify: no public key is configured",
       false},
      {"malformed key",
       "not a key",
       signer_.signature_base64(new_bytes_),
       {.body = new_bytes_},
       "the update's signature does not verify: the public key is not valid base64",
       false},
      {"tampered package",
       signer_.public_key_base64(),
       signer_.signature_base64(new_bytes_),
       {.body = tampered},
       "the update's signature does not verify: the signature does not match the file",
       true},
      {"key id mismatch",
       signer_.public_key_base64(),
       same_key_other_id.signature_base64(new_bytes_),
       {.body = new_bytes_},
       "the update's signature does not verify: the signature was made with key 0909090909090909",
       false},
      {"malformed signature",
       signer_.public_key_base64(),
       base64("untrusted comment: x\n"),
       {.body = new_bytes_},
       "the update's signature does not verify: the signature is not a minisign signature file",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/pkg", c.package);
    server_.route("/manifest", {.body = manifest_json("0.26.0", url, c.signature)});
    Updater updater = make_updater({server_.url("/manifest")}, c.pubkey);
    int finished = 0;
    Update update = find_update(updater);
    // Counted after the check, so the manifest request is left out and the difference covers the
    // install alone. The 404 entry makes one request although nothing is downloaded.
    const std::size_t asked = server_.requests().size();
    auto installed = update.download_and_install(nullptr, [&] { ++finished; });
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    // The callback marks the end of the download, not a successful install: the tampered package
    // calls it once and is refused afterwards.
    EXPECT_EQ(finished, c.downloaded ? 1 : 0);
    // A key or signature that cannot verify any package fails before the download.
    EXPECT_EQ(server_.requests().size() - asked, c.downloaded || c.package.status != 200 ? 1u : 0u);
    expect_target_untouched();
  }
}

TEST_F(UpdaterTest, PackagesAboveTheirLimitStopTheDownload) {
  struct Case {
    const char* name;
    Reply package;
    // Selects the kind of signature and with it the limit: the larger one for prehashed
    // signatures, the smaller one for legacy ones.
    bool prehashed;
    std::string error;
  };
  const std::string failed = "the download of " + server_.url("/pkg") + " failed: ";
  // The first package is one byte over its limit and says so in advance. The second announces no
  // length, so the updater must count what arrives and break off by itself.
  const Case cases[] = {
      {"announced above the limit",
       {.filler_bytes = kMaxUpdatePackageBytes + 1},
       true,
       failed + "the package is larger than 512 MiB, the most an update may be"},
      {"legacy signature, a body that never ends",
       {.endless = true},
       false,
       failed + "the package is larger than 64 MiB, the most a legacy signature is checked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/pkg", c.package);
    server_.route("/manifest",
                  {.body = manifest_json("0.26.0", server_.url("/pkg"),
                                         signer_.signature_base64(new_bytes_, c.prehashed))});
    Updater updater = make_updater({server_.url("/manifest")}, signer_.public_key_base64());
    std::uint64_t received = 0;
    auto installed = find_update(updater).download_and_install(
        [&](std::size_t chunk, auto) { received += chunk; }, nullptr);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), c.error);
    if (c.prehashed) {
      EXPECT_EQ(received, 0u) << "an announced length is refused before a byte is kept";
    } else {
      // The count must stop at the limit or less than 1 MiB below it: with 64 MiB, above 63 and at
      // most 64. The lower bound shows that the download ran up to the limit and did not fail
      // early for another reason.
      EXPECT_LE(received, kMinisignLegacyMaxBytes);
      EXPECT_GT(received, kMinisignLegacyMaxBytes - (1 << 20));
    }
    expect_target_untouched();
  }
}

TEST_F(UpdaterTest, DefaultTargetIsTheRunningExecutable) {
  publish("0.26.0", {.body = new_bytes_});
  // Leaves out the target argument that make_updater passes. The empty key does not hinder
  // check(), but it would stop an install before the download and so keep the test program from
  // being replaced.
  auto updater = Updater::create({{server_.url("/manifest")}, ""}, version("0.25.6"), 5s);
  ASSERT_TRUE(updater.has_value()) << updater.error();
  // Only looked at, never installed: the key is empty.
  EXPECT_EQ(find_update(*updater).target.executable, fs::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace tolvo::platform
