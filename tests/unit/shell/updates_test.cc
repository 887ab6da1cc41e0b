/*
 * Drives the update flow end to end against a local HTTP server, both from the start-up check and
 * from the install_update command: question, download, signature check, replacement and restart.
 * Rig holds the server, the key and a copied program; a test sets routes, environment and answers
 * first and then calls start(). Results are read from the recorded dialogs, page events, request
 * counts and the copied program. The start-up check runs alongside the test, so the tests hold the
 * manifest reply, poll with eventually or switch that check off to get a fixed order.
 */
#include "main/updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "context/application_context.h"
#include "main/commands.h"
#include "main/navigation.h"
#include "platform/headless/headless_backend.h"
#include "platform/updater.h"
#include "support/headless_loop.h"
#include "support/local_http_server.h"
#include "support/minisign_signer.h"
#include "support/processes.h"
#include "support/shell_harness.h"
#include "support/temp_dir.h"

namespace tolvo::shell {
namespace {

using platform::Json;
using platform::MessageDialog;
using platform::MessageDialogKind;
using testing::eventually;
using testing::LocalHttpServer;
using testing::MinisignSigner;
using testing::read_file;
using testing::Reply;
using testing::ShellHarness;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* MANIFEST = "/manifest.json";
constexpr const char* PACKAGE = "/package";
// Has to be newer than the running version, which the "same version" case below gives as 0.25.6.
// The dialog texts spell this number out, so they change with it.
constexpr const char* NEW_VERSION = "0.26.0";

std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature) {
  return Json{
      {"version", version},
      {"platforms",
       {{std::string(platform::update_platform_key()), {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

std::string failure_text(const std::string& cause) {
  return "TOLVO Code Desktop 0.26.0 could not be installed.\n\n" + cause +
         "\n\nSave your work before quitting. Reinstall TOLVO Code if it does not reopen.";
}

// The inode tells a file renamed into place from one rewritten in place. A failed stat gives 0, so
// a missing program also differs from old_inode; the content check beside it covers that case.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// An update server, a signing key, a copy of the executable in an install folder of its own, and
// the shell configured to update that copy from that server.
struct Rig {
  // Comes before program, whose initializer uses it: members are initialized in the order of
  // declaration.
  testing::TempDir install;
  fs::path program = install / "tolvo-code-desktop";
  std::string old_program;
  ino_t old_inode = 0;
  fs::perms old_mode{};
  // 16384 + 16 = 16400 bytes, long enough to be sent in pieces and easy to tell from the copied
  // executable.
  std::string package = std::string(16 * 1024, 'n') + " the new program";
  LocalHttpServer server;
  MinisignSigner signer;
  // The dialogs' scripted answers, in order; without one a dialog is declined.
  std::vector<bool> answers;
  ShellHarness shell;  // last, so the application ends before the server

  Rig() {
    // The copy is the running test binary itself. Its bytes, inode and mode are recorded now,
    // before an update can touch it, as the baseline for the two expect_ methods.
    fs::copy_file("/proc/self/exe", program);
    old_program = read_file(program);
    old_inode = inode_of(program);
    old_mode = fs::status(program).permissions();
  }

  // The signature is passed apart from the download, so a test can pair a package with a signature
  // that does not fit it.
  void offer(const std::string& version, Reply download, const std::string& signature) {
    server.route(MANIFEST, Reply{.body = manifest_json(version, server.url(PACKAGE), signature)});
    server.route(PACKAGE, std::move(download));
  }
  void offer_signed_update() {
    offer(NEW_VERSION, Reply{.body = package}, signer.signature_base64(package));
  }

  // Starts the shell and returns once its first page has settled. Routes, held replies and answers
  // must be set before the call, because the start-up check may ask for the manifest at once.
  // Without a pubkey the rig's own is configured.
  bool start(std::optional<std::string> pubkey = std::nullopt) {
    std::string key = pubkey.value_or(signer.public_key_base64());
    std::string endpoint = server.url(MANIFEST);
    shell.adjust_context = [key, endpoint](platform::ApplicationContext& context) {
      context.config.plugins["updater"] = {{"endpoints", {endpoint}}, {"pubkey", key}};
    };
    shell.adjust_backend = [this](platform::HeadlessBackend& backend) {
      // Points the updater at the copy, so an installation replaces that file and not the running
      // test binary.
      backend.set_executable_path(program);
      for (bool answer : answers) backend.push_message_answer(answer);
    };
    if (!shell.start()) return false;
    // The first run fails (there is no runtime beside the copied program) and
    // takes "main" back to the bootstrap page's root, a new page without
    // listeners: a page that subscribes before that would lose its listener.
    return eventually([&] {
      auto window = shell.backend().window("main");
      return window && window->url.href() == BOOTSTRAP_URL;
    });
  }

  std::size_t requests_for(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.target == path;
    return count;
  }

  // Nothing was replaced and nothing was left beside the program.
  void expect_untouched() const {
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two whole binaries, as
    // EXPECT_EQ would.
    EXPECT_TRUE(read_file(program) == old_program) << "the program was changed";
    EXPECT_EQ(inode_of(program), old_inode);
    // One entry, the program itself: a leftover temporary file would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(install.path()), fs::directory_iterator()), 1);
  }
  // Replaced by a rename over it (a new file), with its mode kept and no leftovers.
  void expect_installed() const {
    EXPECT_TRUE(read_file(program) == package) << "the program was not replaced by the package";
    EXPECT_NE(inode_of(program), old_inode);
    EXPECT_EQ(fs::status(program).permissions(), old_mode);
    EXPECT_EQ(std::distance(fs::directory_iterator(install.path()), fs::directory_iterator()), 1);
  }
};

// Title, kind and accept label are common to both flows; the text and the decline label tell the
// start-up question from the command's.
void expect_question(const MessageDialog& dialog, const std::string& text,
                     const std::string& decline) {
  EXPECT_EQ(dialog.title, "TOLVO Code update");
  EXPECT_EQ(dialog.text, text);
  EXPECT_EQ(dialog.kind, MessageDialogKind::Info);
  EXPECT_EQ(dialog.accept_label, "Install and restart");
  EXPECT_EQ(dialog.decline_label, decline);
}

TEST(Updates, ShippedConfigurationIsSilentAtStartAndRefusedByTheCommand) {
  ShellHarness shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.backend().page_listen("main", "update-available").ok);

  auto outcome = shell.backend().invoke("main", "install_update");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Failed to initialize updater: no update endpoint is configured");
  EXPECT_TRUE(shell.backend().shown_dialogs().empty());
  EXPECT_TRUE(shell.backend().page_events("main").empty());
  EXPECT_FALSE(shell.restart_requested());
}

TEST(Updates, NoNewerVersionIsSilentAtStartAndAnErrorForTheCommand) {
  const struct {
    const char* name;
    Reply manifest;
  } cases[] = {
      {"no content", Reply{.status = 204}},
      {"same version", Reply{.body = manifest_json("0.25.6", "http://127.0.0.1:9/p", "c2ln")}},
      {"older version", Reply{.body = manifest_json("0.25.0", "http://127.0.0.1:9/p", "c2ln")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.server.route(MANIFEST, c.manifest);
    // Held before start(), so the start-up check stays blocked on its answer until the page
    // listens. Otherwise an event sent too early would go unseen and the test would pass for the
    // wrong reason.
    rig.server.hold(MANIFEST);
    ASSERT_TRUE(rig.start());
    // The page subscribes before the start-up check hears its answer.
    ASSERT_TRUE(eventually([&] { return rig.requests_for(MANIFEST) == 1; }));
    ASSERT_TRUE(rig.shell.backend().page_listen("main", "update-available").ok);
    rig.server.release(MANIFEST);

    auto outcome = rig.shell.backend().invoke("main", "install_update");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "No desktop update is available.");
    // One request from the start-up check and one from the command.
    EXPECT_EQ(rig.requests_for(MANIFEST), 2u);
    EXPECT_TRUE(rig.shell.backend().shown_dialogs().empty());
    EXPECT_TRUE(rig.shell.backend().page_events("main").empty());
  }
}

TEST(Updates, EndpointSlowerThanTheLimitFailsTheCheck) {
  const struct {
    const char* name;
    Reply manifest;
  } cases[] = {
      // A usable answer, only too late: without the limit it would read as "no update".
      {"answer after 5 s",
       Reply{.body = manifest_json("0.25.6", "http://127.0.0.1:9/p", "c2ln"), .delay = 5s}},
      {"body never finished", Reply{.body = std::string(4096, ' '), .stall_body = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.server.route(MANIFEST, c.manifest);
    // The start-up check is left on and meets the same slow answer, so the empty dialogs and
    // events below speak for it too.
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.shell.backend().page_listen("main", "update-available").ok);

    auto outcome = rig.shell.backend().invoke("main", "install_update");
    EXPECT_FALSE(outcome.ok);
    const std::string prefix = "Failed to check for updates: ";
    ASSERT_TRUE(outcome.value.is_string());
    EXPECT_TRUE(outcome.value.get<std::string>().starts_with(prefix)) << outcome.value;
    EXPECT_GT(outcome.value.get<std::string>().size(), prefix.size());
    EXPECT_TRUE(rig.shell.backend().shown_dialogs().empty());
    EXPECT_TRUE(rig.shell.backend().page_events("main").empty());
  }
}

TEST(Updates, UpdateAtStartIsAnnouncedBeforeTheQuestionAndLaterEndsIt) {
  Rig rig;
  rig.offer_signed_update();
  rig.answers = {false};
  rig.server.hold(MANIFEST);
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(eventually([&] { return rig.requests_for(MANIFEST) == 1; }));
  ASSERT_TRUE(rig.shell.backend().page_listen("main", "update-available").ok);
  // -1 means the event has not come. The listener stores how many dialogs were up at that moment,
  // so 0 proves the event came first and 1 would mean the question did. Atomic, since the listener
  // may run on another thread than the test.
  std::atomic<int> dialogs_at_event = -1;
  rig.shell.handle().listen("update-available", [&](const platform::Event&) {
    dialogs_at_event = static_cast<int>(rig.shell.backend().shown_dialogs().size());
  });
  rig.server.release(MANIFEST);

  ASSERT_TRUE(eventually([&] { return rig.shell.backend().shown_dialogs().size() == 1; }));
  EXPECT_EQ(dialogs_at_event, 0);
  auto events = rig.shell.backend().page_events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "update-available");
  EXPECT_EQ(events[0].payload, "\"0.26.0\"");
  expect_question(rig.shell.backend().shown_dialogs()[0],
                  "TOLVO Code Desktop 0.26.0 is available. Install and restart now?", "Later");

  // "Later" ends the check: nothing is fetched, installed or restarted.
  std::this_thread::sleep_for(300ms);
  // A request that should not happen cannot be waited for, so the pause gives a wrong one time to
  // arrive before the counts are read.
  EXPECT_EQ(rig.requests_for(PACKAGE), 0u);
  EXPECT_EQ(rig.shell.backend().shown_dialogs().size(), 1u);
  EXPECT_EQ(rig.shell.backend().page_events("main").size(), 1u);
  EXPECT_FALSE(rig.shell.restart_requested());
  rig.expect_untouched();
}

TEST(Updates, AcceptedUpdateAtStartInstallsAndRestarts) {
  Rig rig;
  rig.offer_signed_update();
  rig.answers = {true};
  ASSERT_TRUE(rig.start());

  ASSERT_TRUE(eventually([&] { return rig.shell.restart_requested(); }, 30s));
  EXPECT_EQ(rig.shell.wait_for_exit(), 0);
  rig.expect_installed();
  EXPECT_EQ(rig.requests_for(PACKAGE), 1u);
  // A single dialog at the end means that no failure was shown after the question.
  EXPECT_EQ(rig.shell.backend().shown_dialogs().size(), 1u);
}

TEST(Updates, CommandInstallsADownloadSlowerThanTheCheckLimitAndRestarts) {
  Rig rig;
  // With the start-up check off, the single scripted answer is left for the command. The pieces
  // below hold 16400 / 8 + 1 = 2051 bytes, so there are seven full ones and a last of 2043; the
  // seven pauses alone take 4.2 s.
  testing::set_env("VIZO_DESKTOP_DISABLE_UPDATES", "1");
  // Eight pieces with 600 ms between them: well over the 3 s that bound the check.
  rig.offer(
      NEW_VERSION,
      Reply{.body = rig.package, .chunk_bytes = rig.package.size() / 8 + 1, .chunk_pause = 600ms},
      rig.signer.signature_base64(rig.package));
  rig.answers = {true};
  ASSERT_TRUE(rig.start());

  auto webview = rig.shell.handle().get_webview_window("main");
  ASSERT_TRUE(webview);
  // The body itself: an answer sent through the page after the restart request may find the
  // event loop already closed.
  auto result = install_update(*webview, rig.shell.handle());
  EXPECT_TRUE(result) << result.error();
  ASSERT_TRUE(rig.shell.restart_requested());
  EXPECT_EQ(rig.shell.wait_for_exit(), 0);
  rig.expect_installed();
  auto dialogs = rig.shell.backend().shown_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  expect_question(dialogs[0], "Install TOLVO Code Desktop 0.26.0 and restart now?", "Cancel");
}

TEST(Updates, CancelResolvesTheCommandWithNull) {
  Rig rig;
  testing::set_env("VIZO_DESKTOP_DISABLE_UPDATES", "1");
  rig.offer_signed_update();
  rig.answers = {false};
  ASSERT_TRUE(rig.start());

  auto outcome = rig.shell.backend().invoke("main", "install_update");
  // Declining is a result and not an error: the command succeeds with null, so the page can tell
  // it from a failure.
  EXPECT_TRUE(outcome.ok) << outcome.value;
  EXPECT_TRUE(outcome.value.is_null());
  EXPECT_EQ(rig.requests_for(PACKAGE), 0u);
  EXPECT_FALSE(rig.shell.restart_requested());
  rig.expect_untouched();
}

TEST(Updates, FailedInstallationShowsTheFailureAtStartAndRejectsTheCommand) {
  // Signs with a key other than the rig's: the signature is well formed but belongs to a different
  // public key.
  const MinisignSigner stranger;
  const struct {
    const char* name;
    bool not_found = false;
    bool wrong_key = false;
    bool empty_key = false;
    bool tampered = false;
    const char* cause_names = "";
  } cases[] = {
      {.name = "download answered 404", .not_found = true, .cause_names = "404"},
      {.name = "signed with another key", .wrong_key = true},
      {.name = "empty public key", .empty_key = true},
      {.name = "package changed after signing", .tampered = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Signed over the unchanged package in each case, so the tampered body, one byte longer, no
    // longer fits its signature.
    std::string signature = (c.wrong_key ? stranger : rig.signer).signature_base64(rig.package);
    Reply download{.body = c.tampered ? rig.package + "!" : rig.package};
    if (c.not_found) download = Reply{.status = 404, .body = "not here"};
    rig.offer(NEW_VERSION, download, signature);
    // Enough for the three dialogs of a case: the start-up question, its failure notice and the
    // command's question.
    rig.answers = {true, true, true};
    ASSERT_TRUE(rig.start(c.empty_key ? std::optional<std::string>("") : std::nullopt));

    // Start-up: the question, then the failure dialog.
    ASSERT_TRUE(eventually([&] { return rig.shell.backend().shown_dialogs().size() == 2; }, 30s));
    MessageDialog failure = rig.shell.backend().shown_dialogs()[1];
    EXPECT_EQ(failure.title, "TOLVO Code update failed");
    EXPECT_EQ(failure.kind, MessageDialogKind::Error);
    EXPECT_FALSE(failure.accept_label);
    EXPECT_FALSE(failure.decline_label);

    // The command: the same cause, as its error, and no failure dialog.
    auto outcome = rig.shell.backend().invoke("main", "install_update");
    EXPECT_FALSE(outcome.ok);
    ASSERT_TRUE(outcome.value.is_string());
    const std::string prefix = "Failed to install update: ";
    const std::string error = outcome.value.get<std::string>();
    ASSERT_TRUE(error.starts_with(prefix)) << error;
    const std::string cause = error.substr(prefix.size());
    EXPECT_FALSE(cause.empty());
    EXPECT_NE(cause.find(c.cause_names), std::string::npos) << cause;
    // The command's cause, put into the dialog's text, must give the start-up dialog word for
    // word: both flows report the same failure.
    EXPECT_EQ(failure.text, failure_text(cause));

    // Two dialogs from start-up and the command's question; a fourth would be a failure dialog for
    // the command.
    EXPECT_EQ(rig.shell.backend().shown_dialogs().size(), 3u);
    EXPECT_FALSE(rig.shell.restart_requested());
    rig.expect_untouched();
  }
}

// The package goes to disk as it arrives, so memory stays flat whatever the body's size, and a
// body that never ends stops at the size limit.
TEST(Updates, LargeAndEndlessPackagesFailWithFlatMemoryAndLeaveNothing) {
  const struct {
    const char* name;
    Reply download;
    const char* cause;
  } cases[] = {
      {"256 MiB that are not the signed package", Reply{.filler_bytes = std::uint64_t{256} << 20},
       "the update's signature does not verify: the signature does not match the file"},
      {"a body that never ends", Reply{.endless = true},
       "failed: the package is larger than 512 MiB, the most an update may be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The signature belongs to the small package, so neither body can pass. The first is received
    // whole and fails at the signature, the second is cut off at the size limit before that.
    rig.offer(NEW_VERSION, c.download, rig.signer.signature_base64(rig.package));
    rig.answers = {true};
    // VmHWM is the peak of resident memory and does not fall by itself. Without the reset a peak
    // left by an earlier test could hide the growth measured here.
    ASSERT_TRUE(testing::reset_peak_memory(getpid()));
    const long before_kb = testing::status_kb(getpid(), "VmHWM");
    ASSERT_TRUE(rig.start());

    ASSERT_TRUE(eventually([&] { return rig.shell.backend().shown_dialogs().size() == 2; }, 60s));
    // Read once the failure dialog is up, so the peak covers the whole download. The bound below
    // is 64 MiB, a quarter of the 256 MiB body.
    const long growth_kb = testing::status_kb(getpid(), "VmHWM") - before_kb;
    MessageDialog failure = rig.shell.backend().shown_dialogs()[1];
    EXPECT_EQ(failure.title, "TOLVO Code update failed");
    EXPECT_NE(failure.text.find(c.cause), std::string::npos) << failure.text;
    // Far above what a streamed download needs, far below the body.
    EXPECT_LT(growth_kb, 64L * 1024) << "the shell grew by " << growth_kb << " KiB";
    EXPECT_FALSE(rig.shell.restart_requested());
    rig.expect_untouched();
  }
}

TEST(Updates, DisableSwitchSuppressesOnlyTheStartupCheck) {
  {
    Rig rig;
    testing::set_env("VIZO_DESKTOP_DISABLE_UPDATES", "1");
    rig.offer_signed_update();
    ASSERT_TRUE(rig.start());
    auto outcome = rig.shell.backend().invoke("main", "install_update");  // declined
    EXPECT_TRUE(outcome.ok) << outcome.value;
    std::this_thread::sleep_for(300ms);
    // The one request is the command's. A start-up check would have made it 2 after the pause
    // above.
    EXPECT_EQ(rig.requests_for(MANIFEST), 1u);
    auto dialogs = rig.shell.backend().shown_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Install TOLVO Code Desktop 0.26.0 and restart now?");
  }
  // Just the exact value "1" switches the check off; near misses such as "01" or "1 " with a
  // trailing blank leave it on. The cast gives nullptr the type of its neighbours, because the
  // braced list needs a single element type.
  for (const char* value : {"true", "01", "1 ", "", static_cast<const char*>(nullptr)}) {
    // std::string must not be built from a null pointer, so the unset case is named by hand.
    SCOPED_TRACE(value ? "\"" + std::string(value) + "\"" : "unset");
    Rig rig;
    testing::set_env("VIZO_DESKTOP_DISABLE_UPDATES", value);
    rig.offer_signed_update();
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(eventually([&] { return rig.shell.backend().shown_dialogs().size() == 1; }));
    EXPECT_EQ(rig.shell.backend().shown_dialogs()[0].text,
              "TOLVO Code Desktop 0.26.0 is available. Install and restart now?");
  }
}

TEST(Updates, CommandIsGuardedBeforeItAsksAnyEndpoint) {
  Rig rig;
  // The start-up check would ask for the manifest as well and spoil the count of 0 at the end.
  testing::set_env("VIZO_DESKTOP_DISABLE_UPDATES", "1");
  rig.offer_signed_update();
  ASSERT_TRUE(rig.start());
  auto webview = rig.shell.handle().get_webview_window("main");
  ASSERT_TRUE(webview);
  // Past the framework's own permission check, which reads the page too.
  rig.shell.backend().fail_next(platform::HeadlessOp::CurrentUrl, "the page is gone");

  auto result = install_update(*webview, rig.shell.handle());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to read calling webview URL: the page is gone");
  EXPECT_EQ(rig.requests_for(MANIFEST), 0u);
}

// The shell's commands on an application without the dialogs plugin: the question's job fails.
TEST(Updates, FailedQuestionJobEndsBothFlowsWithoutInstalling) {
  // The rig's own shell is not started here; the rig lends its server, key and copied program to
  // an application built by hand.
  Rig rig;
  rig.offer_signed_update();
  auto context = context::generate_context(context::bootstrap_assets());
  context.config.plugins["updater"] = {{"endpoints", {rig.server.url(MANIFEST)}},
                                       {"pubkey", rig.signer.public_key_base64()}};
  testing::HeadlessLoop loop;
  auto builder = platform::AppBuilder()
                     .invoke_handler(dispatch_command)
                     .setup([](const platform::AppHandle& app) -> std::expected<void, std::string> {
                       auto window =
                           platform::WebviewWindowBuilder(app, "main", "index.html").build();
                       if (!window) return std::unexpected(window.error());
                       return {};
                     });
  auto built = loop.build(
      std::move(builder), std::move(context),
      [&](platform::HeadlessBackend& backend) { backend.set_executable_path(rig.program); });
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(loop.run());
  platform::HeadlessBackend& backend = loop.backend();

  auto outcome = backend.invoke("main", "install_update");
  EXPECT_FALSE(outcome.ok);
  ASSERT_TRUE(outcome.value.is_string());
  const std::string prefix = "Failed to show update confirmation: ";
  EXPECT_TRUE(outcome.value.get<std::string>().starts_with(prefix)) << outcome.value;
  EXPECT_GT(outcome.value.get<std::string>().size(), prefix.size());

  // Called directly, as this application's setup does not start it. Each flow reads the manifest
  // once before its question fails, which makes 2 requests and no download.
  check_for_update_on_startup(loop.handle());  // ends silently
  EXPECT_EQ(rig.requests_for(MANIFEST), 2u);
  EXPECT_EQ(rig.requests_for(PACKAGE), 0u);
  EXPECT_FALSE(loop.restart_requested());
  rig.expect_untouched();
}

}  // namespace
}  // namespace tolvo::shell
