#include "main/navigation.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/headless/headless_backend.h"
#include "support/headless_loop.h"
#include "support/shell_harness.h"

namespace tolvo::shell {
namespace {

using platform::DownloadEvent;
using platform::HeadlessBackend;
using platform::NewWindowResponse;
using platform::Url;
using testing::eventually;
using testing::ShellHarness;

Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::invalid_argument(std::string(text) + ": " + parsed.error());
  return *parsed;
}

std::string token() { return std::string(64, 'a').replace(10, 6, "0123ef"); }

TEST(DesktopShellUrl, OnlyTheFormThisPlatformServes) {
  struct Case {
    const char* url;
    bool shell;
  } cases[] = {
      {"tolvo://localhost/", true},
      {"tolvo://localhost/index.html?x=1#top", true},
      {"tolvo://localhost:9000/bootstrap.js", true},
      {"TOLVO://localhost/", true},
      // The custom scheme's host keeps its case.
      {"tolvo://LocalHost/", false},
      {"tolvo://LOCALHOST/", false},
      {"tolvo://127.0.0.1/", false},
      {"tolvo://localhost.example/", false},
      {"tolvo:localhost", false},
      // The Windows form: here it names whatever listens on the loopback address.
      {"http://tolvo.localhost/", false},
      {"http://tolvo.localhost:8080/any/path?q=1#f", false},
      {"https://tolvo.localhost/", false},
      {"HTTP://TOLVO.LocalHost/", false},
      {"ftp://tolvo.localhost/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1:5173/", false},
      {"about:blank", false},
      {"data:text/html,tolvo://localhost/", false},
      {"blob:tolvo://localhost/0b1c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_desktop_shell_url(url(c.url)), c.shell) << c.url;
  EXPECT_TRUE(is_desktop_shell_url(url(BOOTSTRAP_URL)));
}

TEST(ExternalLink, OnlyHttpHttpsAndMailto) {
  struct Case {
    const char* url;
    bool external;
  } cases[] = {
      {"http://example.com/", true},
      {"https://example.com/a?b#c", true},
      {"HTTPS://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"blob:http://127.0.0.1:5173/0b1c", false},
      {"tolvo://localhost/", false},
      {"ws://example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_external_link(url(c.url)), c.external) << c.url;
}

std::unique_ptr<RuntimeOriginHolder> holder_for(std::optional<std::string_view> runtime_url) {
  auto holder = std::make_unique<RuntimeOriginHolder>();
  if (runtime_url) holder->origin = *validate_runtime_origin(url(*runtime_url));
  return holder;
}

TEST(NavigationAllowed, OnlyTheRuntimeOriginBesideTheAssetOrigin) {
  auto holder = holder_for("http://127.0.0.1:5173/");
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:5173/app/x?y=1#token=abc", true},
      {"http://user:secret@127.0.0.1:5173/", true},
      {"HTTP://127.1:5173/", true},
      {"http://127.0.0.1:5174/", false},
      {"http://127.0.0.1:5172/", false},
      {"http://127.0.0.1/", false},
      {"http://localhost:5173/", false},
      {"https://127.0.0.1:5173/", false},
      {"ws://127.0.0.1:5173/", false},
      {"http://[::1]:5173/", false},
      {"http://127.0.0.2:5173/", false},
      {"tolvo://localhost/", true},
      {"http://tolvo.localhost:5173/", false},
      {"tolvo://LocalHost/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"file:///tmp/x.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_navigation_allowed(url(c.url), *holder), c.allowed) << c.url;
}

TEST(NavigationAllowed, WithoutAnOriginOnlyTheAssetOrigin) {
  auto holder = holder_for(std::nullopt);
  EXPECT_TRUE(is_navigation_allowed(url(BOOTSTRAP_URL), *holder));
  EXPECT_TRUE(is_navigation_allowed(url("tolvo://localhost/index.html"), *holder));
  EXPECT_FALSE(is_navigation_allowed(url("http://tolvo.localhost/"), *holder));
  EXPECT_FALSE(is_navigation_allowed(url("http://127.0.0.1:5173/"), *holder));
  EXPECT_FALSE(is_navigation_allowed(url("about:blank"), *holder));
}

TEST(NavigationAllowed, PortEightyMatchesWithAndWithoutItsNumber) {
  auto holder = holder_for("http://127.0.0.1:80/");
  EXPECT_TRUE(is_navigation_allowed(url("http://127.0.0.1:80/x"), *holder));
  EXPECT_TRUE(is_navigation_allowed(url("http://127.0.0.1/x"), *holder));
  EXPECT_FALSE(is_navigation_allowed(url("http://127.0.0.1:8080/"), *holder));
  EXPECT_FALSE(is_navigation_allowed(url("https://127.0.0.1:80/"), *holder));
}

TEST(RuntimeOrigin, ValidatesToTheBareLoopbackOrigin) {
  struct Case {
    const char* url;
    const char* origin;
  } accepted[] = {
      {"http://127.0.0.1:5173/app/x?q=1#frag", "http://127.0.0.1:5173/"},
      {"HTTP://127.0.0.1:5173", "http://127.0.0.1:5173/"},
      {"http://127.1:5173/", "http://127.0.0.1:5173/"},
      {"http://127.0.0.1:80/health", "http://127.0.0.1/"},
      {"http://user:pw@127.0.0.1:5173/x", "http://user:pw@127.0.0.1:5173/"},
  };
  for (const auto& c : accepted) {
    auto origin = validate_runtime_origin(url(c.url));
    ASSERT_TRUE(origin) << c.url << ": " << origin.error();
    EXPECT_EQ(origin->href(), c.origin) << c.url;
    EXPECT_EQ(origin->path(), "/");
    EXPECT_FALSE(origin->query());
    EXPECT_FALSE(origin->fragment());
  }

  // The message shows the stripped copy, never the path, query or token.
  Case refused[] = {
      {"http://localhost:5173/app?x=1#token=abc", "http://localhost:5173/"},
      {"https://127.0.0.1:5173/a?b#c", "https://127.0.0.1:5173/"},
      {"http://[::1]:5173/p", "http://[::1]:5173/"},
      {"http://127.0.0.2:5173/", "http://127.0.0.2:5173/"},
      {"http://192.168.1.20:5173/", "http://192.168.1.20:5173/"},
      {"ws://127.0.0.1:5173/socket", "ws://127.0.0.1:5173/"},
      {"tolvo://localhost/index.html?x", "tolvo://localhost/"},
  };
  for (const auto& c : refused) {
    auto origin = validate_runtime_origin(url(c.url));
    ASSERT_FALSE(origin) << c.url;
    EXPECT_EQ(origin.error(), std::string("Refusing non-loopback runtime URL: ") + c.origin);
  }
}

TEST(WebShellUrl, FragmentIsOnlyTheTokenPair) {
  struct Case {
    const char* runtime_url;
    const char* expected_prefix;
  } cases[] = {
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/"},
      {"http://127.0.0.1:5173/app/?mode=a", "http://127.0.0.1:5173/app/?mode=a"},
      {"http://127.0.0.1:5173/app/#old=1", "http://127.0.0.1:5173/app/"},
      {"http://127.0.0.1:5173/#", "http://127.0.0.1:5173/"},
  };
  for (const auto& c : cases) {
    runtime::RuntimeHandle handle(url(c.runtime_url), token(),
                                  std::make_shared<runtime::ChildSlotState>(),
                                  runtime::make_stopped_flag(), 1);
    Url shell = web_shell_url(handle);
    EXPECT_EQ(shell.href(), std::string(c.expected_prefix) + "#token=" + token()) << c.runtime_url;
    EXPECT_EQ(shell.fragment(), "token=" + token());
    EXPECT_EQ(handle.url.href(), c.runtime_url);  // the handle keeps its own URL
  }
}

// A small application whose windows have no hooks, for the recovery navigation.
class RecoveryApp : public ::testing::Test {
 protected:
  void start(std::vector<std::string> labels) {
    platform::ApplicationContext context;
    context.config.identifier = "com.tolvo.code.test";
    auto builder = platform::AppBuilder().setup(
        [labels](const platform::AppHandle& app) -> std::expected<void, std::string> {
          for (const auto& label : labels) {
            auto built =
                platform::WebviewWindowBuilder(app, label, "http://127.0.0.1:5173/").build();
            if (!built) return std::unexpected(built.error());
          }
          return {};
        });
    auto built = loop_.build(std::move(builder), std::move(context));
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(loop_.run());
    backend_ = &loop_.backend();
  }
  std::string main_url() { return backend_->window("main")->url.href(); }

  testing::HeadlessLoop loop_;
  HeadlessBackend* backend_ = nullptr;
};

TEST_F(RecoveryApp, NavigatesMainBackToTheBootstrapPage) {
  start({"main"});
  // From another thread the navigation is posted; on the main thread it runs at once.
  EXPECT_TRUE(show_recovery_page(loop_.handle()));
  backend_->sync();
  EXPECT_EQ(main_url(), BOOTSTRAP_URL);

  backend_->load("main", url("http://127.0.0.1:5173/again"));
  std::expected<void, std::string> result;
  backend_->on_loop([&] { result = show_recovery_page(loop_.handle()); });
  EXPECT_TRUE(result);
  EXPECT_EQ(main_url(), BOOTSTRAP_URL);
}

TEST_F(RecoveryApp, WithoutMainTheWindowIsUnavailable) {
  start({"other"});
  auto result = show_recovery_page(loop_.handle());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Desktop window is unavailable.");
  EXPECT_EQ(backend_->window("other")->url.href(), "http://127.0.0.1:5173/");
}

TEST_F(RecoveryApp, AFailedNavigationLeavesTheWindowWhereItWas) {
  start({"main"});
  backend_->fail_next(platform::HeadlessOp::Navigate, "the web process is gone");
  std::expected<void, std::string> result;
  backend_->on_loop([&] { result = show_recovery_page(loop_.handle()); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to show desktop recovery page: the web process is gone");
  EXPECT_EQ(main_url(), "http://127.0.0.1:5173/");
}

// The hooks as setup attaches them to the real window "main".
class MainWindowHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_.start()) << shell_.build_error;
    // No runtime can start in the temporary home: wait until the first run has
    // failed and its recovery navigation is done, so nothing races the test.
    ASSERT_TRUE(eventually([&] { return main_url() == BOOTSTRAP_URL; }));
    ASSERT_TRUE(eventually([&] { return shell_.state().starting_generation == 0; }));
  }
  std::string main_url() { return backend().window("main")->url.href(); }
  HeadlessBackend& backend() { return shell_.backend(); }
  void allow(std::optional<std::string_view> runtime_url) {
    auto& holder = *shell_.state().runtime_origin;
    std::lock_guard lock(holder.mutex);
    holder.origin.reset();
    if (runtime_url) holder.origin = *validate_runtime_origin(url(*runtime_url));
  }
  bool download(std::string_view from) {
    return backend().download("main", url(from), shell_.home() / "Downloads/file.bin");
  }

  ShellHarness shell_;
};

TEST_F(MainWindowHooks, NavigationFollowsTheAllowedOrigin) {
  // Before a runtime is ready only the asset origin.
  EXPECT_FALSE(backend().load("main", url("http://127.0.0.1:5173/")));
  EXPECT_TRUE(backend().load("main", url("tolvo://localhost/index.html")));

  allow("http://127.0.0.1:5173/");
  EXPECT_TRUE(backend().load("main", url("http://127.0.0.1:5173/#token=" + token())));
  for (const char* refused : {"http://127.0.0.1:5174/", "http://localhost:5173/",
                              "https://127.0.0.1:5173/", "https://example.com/",
                              "http://tolvo.localhost:5173/", "http://tolvo.localhost/"}) {
    EXPECT_FALSE(backend().load("main", url(refused))) << refused;
  }
  // A cancelled navigation leaves the page where it was and opens nothing.
  EXPECT_EQ(main_url(), "http://127.0.0.1:5173/#token=" + token());
  EXPECT_TRUE(backend().opened().empty());

  // After a failure the runtime's origin is gone, the bootstrap page stays allowed.
  allow(std::nullopt);
  EXPECT_FALSE(backend().load("main", url("http://127.0.0.1:5173/")));
  EXPECT_TRUE(backend().load("main", url(BOOTSTRAP_URL)));
}

TEST_F(MainWindowHooks, NewWindowsOpenOnlyExternalLinksAndNeverAWindow) {
  allow("http://127.0.0.1:5173/");
  backend().load("main", url("http://127.0.0.1:5173/"));
  for (const char* target :
       {"https://example.com/docs?a=1#b", "mailto:someone@example.com", "about:blank",
        "data:text/html,hi", "file:///etc/passwd", "tel:+4912345", "javascript:alert(1)",
        "http://127.0.0.1:5173/popup"}) {
    EXPECT_EQ(backend().request_new_window("main", url(target)), NewWindowResponse::Deny);
  }
  EXPECT_EQ(backend().opened(), (std::vector<std::string>{"https://example.com/docs?a=1#b",
                                                          "mailto:someone@example.com",
                                                          "http://127.0.0.1:5173/popup"}));
  EXPECT_EQ(backend().window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(main_url(), "http://127.0.0.1:5173/");

  // A failing opener is ignored: still no window, nothing recorded.
  backend().fail_next(platform::HeadlessOp::Open, "no handler for https");
  EXPECT_EQ(backend().request_new_window("main", url("https://example.org/")),
            NewWindowResponse::Deny);
  EXPECT_EQ(backend().opened().size(), 3u);
}

TEST_F(MainWindowHooks, BlobDownloadsOnlyFromTheReadyRuntimesPage) {
  const char* blob = "blob:http://127.0.0.1:5173/6f1d2c3b-0000-4000-8000-000000000001";

  // The bootstrap page, without and with a ready runtime.
  EXPECT_FALSE(download("blob:tolvo://localhost/6f1d"));
  allow("http://127.0.0.1:5173/");
  EXPECT_FALSE(download(blob));

  ASSERT_TRUE(backend().load("main", url("http://127.0.0.1:5173/app/?x=1#token=" + token())));
  EXPECT_TRUE(download(blob));
  for (const char* other : {"http://127.0.0.1:5173/export.zip", "https://example.com/x.zip",
                            "data:application/octet-stream;base64,AAAA", "file:///etc/passwd"}) {
    EXPECT_FALSE(download(other)) << other;
  }

  // The runtime failed: origin removed, page not yet replaced.
  allow(std::nullopt);
  EXPECT_FALSE(download(blob));
  // Another runtime is ready while the old page is still shown.
  allow("http://127.0.0.1:5174/");
  EXPECT_FALSE(download(blob));

  allow("http://127.0.0.1:5173/");
  backend().fail_next(platform::HeadlessOp::CurrentUrl, "the page is gone");
  EXPECT_FALSE(download(blob));
  EXPECT_TRUE(download(blob));
}

TEST_F(MainWindowHooks, DownloadHookNeverChangesTheDestinationAndLetsFinishedOnesBe) {
  auto window = shell_.handle().get_webview_window("main");
  ASSERT_TRUE(window);
  allow("http://127.0.0.1:5173/");
  ASSERT_TRUE(backend().load("main", url("http://127.0.0.1:5173/")));

  std::filesystem::path proposed = shell_.home() / "Downloads/report.csv";
  DownloadEvent requested{DownloadEvent::Kind::Requested, url("blob:http://127.0.0.1:5173/1"),
                          proposed, false};
  EXPECT_TRUE(check_download(*window, requested));
  EXPECT_EQ(requested.destination, proposed);

  // Whatever the page and origin, a finished download is only acknowledged.
  allow(std::nullopt);
  ASSERT_TRUE(backend().load("main", url(BOOTSTRAP_URL)));
  DownloadEvent finished{DownloadEvent::Kind::Finished, url("https://example.com/x"), proposed,
                         true};
  EXPECT_TRUE(check_download(*window, finished));
  EXPECT_EQ(finished.destination, proposed);
}

}  // namespace
}  // namespace tolvo::shell
