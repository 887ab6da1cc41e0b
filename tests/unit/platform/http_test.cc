/*
 * Drives the HTTP client against LocalHttpServer objects whose routes fix the status, headers,
 * body and pacing of each answer. A route is registered before it is requested; the test then
 * checks the response or the error text and, where it matters, the server's list of received
 * requests. Options are given when a client is made, so a test that needs different ones makes
 * another client. Failures come back as the error string of a std::expected.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/local_http_server.h"

namespace tolvo::platform {
namespace {

using testing::LocalHttpServer;
using testing::Reply;
using namespace std::chrono_literals;

// ASSERT macros return void and cannot stand in a function with a result, so a failed creation is
// only recorded and the dereference still runs. Pass options that create() accepts; refused ones
// are tested on create() itself.
HttpClient make_client(HttpOptions options = {}) {
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error();
  return std::move(*client);
}

TEST(HttpClient, GetFollowsRedirectsAndSendsHeaders) {
  LocalHttpServer server;
  server.route("/start", {.status = 302, .headers = {{"Location", "/end"}}, .body = "moved"});
  server.route("/end", {.body = "hello"});
  HttpOptions options;
  options.headers = {{"X-Client", "tolvo"}};
  HttpClient client = make_client(options);

  auto response = client.get(server.url("/start"), {{"Authorization", "Bearer abc"}});
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->final_url, server.url("/end"));
  // Entry 0 is the request for /start, entry 1 the redirected one for /end. Checking entry 1 shows
  // that the per-call and the per-client header both survive a redirect on the same server.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer abc");
  EXPECT_EQ(requests[1].header("X-Client"), "tolvo");

  // The handle is reused: a second call on the same client works the same.
  auto again = client.get(server.url("/end"));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->body, "hello");
}

TEST(HttpClient, RedirectsStopAtTheLimit) {
  LocalHttpServer server;
  server.route("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  server.route("/a", {.status = 301, .headers = {{"Location", "/b"}}});
  server.route("/b", {.status = 307, .headers = {{"Location", "/c"}}});
  server.route("/c", {.body = "c"});

  auto looped = make_client().get(server.url("/loop"));
  ASSERT_FALSE(looped.has_value());
  EXPECT_NE(looped.error().find("redirect"), std::string::npos) << looped.error();
  EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten redirects

  // From /a to /c takes two redirects: a limit of 1 gives up at the answer of /b, a limit of 2
  // just reaches /c.
  HttpOptions one;
  one.max_redirects = 1;
  EXPECT_FALSE(make_client(one).get(server.url("/a")).has_value());
  HttpOptions two;
  two.max_redirects = 2;
  EXPECT_TRUE(make_client(two).get(server.url("/a")).has_value());

  // With following turned off, the 301 is itself the response and counts as a success for get().
  HttpOptions none;
  none.follow_redirects = false;
  auto unfollowed = make_client(none).get(server.url("/a"));
  ASSERT_TRUE(unfollowed.has_value()) << unfollowed.error();
  EXPECT_EQ(unfollowed->status, 301);
}

TEST(HttpClient, StatusesFrom400To599FailNamingTheStatus) {
  LocalHttpServer server;
  // 399 and 600 sit just outside the failing range, 400 and 599 at its ends. HTTP gives 204 and
  // 304 no body, and stray bytes after them could be taken for the start of the next answer on a
  // reused connection.
  for (int status : {204, 304, 399, 400, 404, 500, 503, 599, 600}) {
    server.route("/" + std::to_string(status),
                 {.status = status, .body = status == 204 || status == 304 ? "" : "body"});
  }
  HttpClient client = make_client();
  for (int status : {400, 404, 500, 503, 599}) {
    auto response = client.get(server.url("/" + std::to_string(status)));
    ASSERT_FALSE(response.has_value()) << status;
    EXPECT_EQ(response.error(), "the server answered with HTTP status " + std::to_string(status));
  }
  for (int status : {204, 304, 399, 600}) {
    auto response = client.get(server.url("/" + std::to_string(status)));
    ASSERT_TRUE(response.has_value()) << status << ": " << response.error();
    EXPECT_EQ(response->status, status);
  }
  server.route("/empty404", {.status = 404});
  EXPECT_FALSE(client.get(server.url("/empty404")).has_value());

  HttpOptions lenient;
  lenient.fail_on_error_status = false;
  auto answered = make_client(lenient).get(server.url("/503"));
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->status, 503);
  EXPECT_EQ(answered->body, "body");
}

TEST(HttpClient, BodyLimit) {
  LocalHttpServer server;
  // This is 10485760, the default limit named in the error below. The limit is inclusive: exactly
  // that many bytes pass, one more fails.
  const std::size_t limit = 10 * 1024 * 1024;
  server.route("/full", {.body = std::string(limit, 'x')});
  server.route("/over", {.body = std::string(limit + 1, 'x')});
  HttpClient client = make_client();
  auto full = client.get(server.url("/full"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->body.size(), limit);
  auto over = client.get(server.url("/over"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "the response body is longer than 10485760 bytes");

  HttpOptions small;
  small.max_body_bytes = 4;
  server.route("/four", {.body = "four"});
  server.route("/five", {.body = "fives"});
  HttpClient small_client = make_client(small);
  EXPECT_TRUE(small_client.get(server.url("/four")).has_value());
  EXPECT_FALSE(small_client.get(server.url("/five")).has_value());
}

TEST(HttpClient, Utf8BodyIsCheckedOnlyWhenAsked) {
  LocalHttpServer server;
  // The byte 0xff occurs in no UTF-8 sequence, so one at the end spoils the whole body; the good
  // body ends in a complete three-byte character.
  server.route("/bad", {.body = "{\"status\":\"ok\"}\xff"});
  server.route("/good", {.body = "{\"status\":\"ok\"} \xe2\x82\xac"});
  HttpOptions strict;
  strict.require_utf8_body = true;
  HttpClient strict_client = make_client(strict);
  auto bad = strict_client.get(server.url("/bad"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "the response body is not valid UTF-8");
  EXPECT_TRUE(strict_client.get(server.url("/good")).has_value());
  EXPECT_TRUE(make_client().get(server.url("/bad")).has_value());
}

TEST(HttpClient, TimeLimitBoundsGetButNotDownload) {
  LocalHttpServer server;
  server.route("/stalled", {.body = "never finished", .stall_body = true});
  server.route("/late", {.body = "late", .delay = 30s});
  // Six chunks of 100 bytes with 200 ms between them take about a second, several times the limit
  // set below, so the download can finish only if that limit does not cover its whole length.
  server.route("/slow", {.body = std::string(600, 's'), .chunk_bytes = 100, .chunk_pause = 200ms});
  HttpOptions limited;
  limited.timeout = 200ms;
  HttpClient client = make_client(limited);

  for (const char* path : {"/stalled", "/late"}) {
    auto response = client.get(server.url(path));
    ASSERT_FALSE(response.has_value()) << path;
    EXPECT_NE(response.error().find("Timeout was reached"), std::string::npos) << response.error();
  }

  std::string received;
  auto downloaded = client.download(server.url("/slow"), [&](std::string_view chunk, auto) {
    received += chunk;
    return std::expected<void, std::string>{};
  });
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  EXPECT_EQ(received, std::string(600, 's'));
  EXPECT_EQ(downloaded->bytes, 600u);
}

TEST(HttpClient, DownloadStreamsChunksWithTheAnnouncedTotal) {
  LocalHttpServer server;
  std::string package(300000, '\0');
  // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. All 256 byte values occur,
  // zero included, and code that treated a chunk as a C string would lose data.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  server.route("/pkg", {.body = package, .chunk_bytes = 65536, .chunk_pause = 10ms});
  HttpClient client = make_client();

  std::string received;
  std::size_t calls = 0;
  std::optional<std::uint64_t> total;
  auto result = client.download(server.url("/pkg"), [&](std::string_view chunk, auto announced) {
    received += chunk;
    ++calls;
    total = announced;
    return std::expected<void, std::string>{};
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(received, package);
  // The exact count is left open because the network may split or join the server's five pieces;
  // more than one call shows that the body is not gathered first.
  EXPECT_GT(calls, 1u);
  EXPECT_EQ(total, package.size());
  EXPECT_EQ(result->status, 200);
}

TEST(HttpClient, DownloadFailsOnNon2xxStatusesAndOnSinkErrors) {
  LocalHttpServer server;
  server.route("/missing", {.status = 404, .body = "not here"});
  server.route("/moved", {.status = 301, .body = "moved"});
  server.route("/pkg", {.body = "package"});
  HttpClient client = make_client();
  // Both failing downloads share this flag, so one check covers them: the body of an error answer
  // must not reach the sink, which would take it for the file.
  bool sink_called = false;
  auto sink = [&](std::string_view, auto) {
    sink_called = true;
    return std::expected<void, std::string>{};
  };
  auto missing = client.download(server.url("/missing"), sink);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "the server answered with HTTP status 404");
  auto moved = client.download(server.url("/moved"), sink);  // no Location: nothing to follow
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "the server answered with HTTP status 301");
  EXPECT_FALSE(sink_called);

  auto refused = client.download(server.url("/pkg"), [](std::string_view, auto) {
    return std::expected<void, std::string>(std::unexpect, "disk full");
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "disk full");
}

TEST(HttpClient, ConnectionFailuresAndBadInputAreErrors) {
  int closed_port;
  {
    // The server lives just long enough to be given a port; after the block nothing should be
    // listening there, so the connection is refused.
    LocalHttpServer gone;
    closed_port = gone.port();
  }
  HttpClient client = make_client();
  auto refused = client.get("http://127.0.0.1:" + std::to_string(closed_port) + "/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("connect"), std::string::npos) << refused.error();

  auto other_scheme = client.get("file:///etc/hostname");
  ASSERT_FALSE(other_scheme.has_value());
  EXPECT_NE(other_scheme.error().find("Unsupported protocol"), std::string::npos)
      << other_scheme.error();

  LocalHttpServer server;
  server.route("/ok", {.body = "ok"});
  // The CR LF in the value would end the header line and start a second header, X-B. The call
  // fails before anything is sent: the server records no request.
  auto injected = client.get(server.url("/ok"), {{"X-A", "1\r\nX-B: 2"}});
  ASSERT_FALSE(injected.has_value());
  EXPECT_TRUE(server.requests().empty());

  EXPECT_FALSE(HttpClient::create({.timeout = 0ms}).has_value());
}

// Sets proxy variables for one test and restores them after it.
class ProxyEnvironment {
 public:
  // All eight variables are saved and cleared before http_proxy is set, since a no_proxy from the
  // surrounding environment could exempt the local address. Each value is copied into a string
  // first, because the pointer from getenv may not survive unsetenv.
  ProxyEnvironment(const std::string& proxy) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("http_proxy", proxy.c_str(), 1);
  }
  // An empty optional means the variable was not set at all, so it is removed again. The
  // http_proxy set by the constructor is in the list too and goes the same way.
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClient, ProxyFromTheEnvironmentUnlessDirect) {
  LocalHttpServer proxy;
  LocalHttpServer origin;
  proxy.route("/health", {.body = "via proxy"});
  origin.route("/health", {.body = "direct"});
  ProxyEnvironment env(proxy.url(""));

  auto proxied = make_client().get(origin.url("/health"));
  ASSERT_TRUE(proxied.has_value()) << proxied.error();
  EXPECT_EQ(proxied->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A client sends a proxy the absolute URL as the request target, where an origin server gets
  // just the path.
  EXPECT_EQ(proxy.requests()[0].target, origin.url("/health"));

  auto direct = make_client({.direct = true}).get(origin.url("/health"));
  ASSERT_TRUE(direct.has_value()) << direct.error();
  EXPECT_EQ(direct->body, "direct");
  // The proxy's count is still 1 from the first call, and the origin's single request is the
  // direct one: the proxied call never reached it.
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(origin.requests().size(), 1u);
}

}  // namespace
}  // namespace tolvo::platform
