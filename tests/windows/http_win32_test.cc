// The WinHTTP client with the health probe's options, against a local server.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http.h"
#include "runtime/readiness.h"
#include "support/local_http_server.h"

namespace tolvo::runtime {
namespace {

using namespace std::chrono_literals;
using platform::HttpClient;
using testing::LocalHttpServer;

// The probe's options; `timeout` replaces its limit where a case tests the
// size limits alone, which under Wine on a busy machine can take longer.
HttpClient probe_client(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  auto options = health_client_options();
  if (timeout) options.timeout = timeout;
  auto client = HttpClient::create(options);
  // There is no result to return an error in, so a failed creation ends the calling test by
  // exception.
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

TEST(HttpWin32, ProbeSendsItsHeaderAndFollowsRedirects) {
  LocalHttpServer server;
  // The Location is relative and brings its own query, so the client has to resolve it against the
  // server's address.
  server.route("/health", {.status = 302, .headers = {{"Location", "/checked?deep=true"}}});
  server.route("/checked", {.body = R"({"status":"ok"})"});
  auto answer = probe_client().get(server.url("/health?deep=true"),
                                   {{"Authorization", "Bearer 0123"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"status":"ok"})");
  EXPECT_EQ(answer->final_url, server.url("/checked?deep=true"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/health?deep=true");
  // Both requests go to one origin, so the redirected one must carry the token as well.
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer 0123");
  }

  // The token never follows a redirect to another origin.
  LocalHttpServer elsewhere;
  // A second server running at the same time has another port, which alone makes it another
  // origin.
  elsewhere.route("/health", {.body = R"({"status":"ok"})"});
  server.route("/away", {.status = 307, .headers = {{"Location", elsewhere.url("/health")}}});
  auto away = probe_client().get(server.url("/away"), {{"Authorization", "Bearer 0123"},
                                                       {"X-Kept", "yes"}});
  ASSERT_TRUE(away) << away.error();
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), "");
  // Shows that only the credential is dropped on the way, not all of the caller's headers.
  EXPECT_EQ(elsewhere.requests()[0].header("X-Kept"), "yes");
}

TEST(HttpWin32, ProbeLimits) {
  LocalHttpServer server;
  server.route("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  // The body is a healthy answer on purpose: the status alone must make the request fail.
  server.route("/teapot", {.status = 418, .body = R"({"status":"ok"})"});
  server.route("/unavailable", {.status = 599});
  // The highest status below 400. It has no Location, so it is returned as an answer and not
  // followed.
  server.route("/fine", {.status = 399, .body = "answer"});
  // The limit is inclusive: a body of exactly HEALTH_BODY_LIMIT bytes passes and one more byte
  // fails.
  server.route("/biggest", {.body = std::string(HEALTH_BODY_LIMIT, 'a')});
  server.route("/too-big", {.body = std::string(HEALTH_BODY_LIMIT + 1, 'a')});
  server.route("/not-utf8", {.body = "\xff"});
  server.route("/stalled", {.body = std::string(1000, 'a'), .stall_body = true});
  // Forty single bytes at 100 ms each take about 4 seconds, though no single wait is long. Only a
  // limit on the whole request can end this one; a limit per read would start anew with each byte.
  server.route("/dripping", {.body = std::string(40, 'a'), .chunk_bytes = 1,
                             .chunk_pause = 100ms});
  HttpClient client = probe_client();

  auto looped = client.get(server.url("/loop"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "more than 10 redirects");
  // The server counts requests from its start, so the loop has to be the first case to use it.
  EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten redirects

  for (const char* path : {"/teapot", "/unavailable"}) {
    auto failed = client.get(server.url(path));
    EXPECT_FALSE(failed) << path;
  }
  auto fine = client.get(server.url("/fine"));
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(fine->status, 399);

  // The large bodies need the long limit so that these cases end by size and not by time.
  HttpClient patient = probe_client(60s);
  auto biggest = patient.get(server.url("/biggest"));
  ASSERT_TRUE(biggest) << biggest.error();
  EXPECT_EQ(biggest->body.size(), HEALTH_BODY_LIMIT);
  auto too_big = patient.get(server.url("/too-big"));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "the response body is longer than " +
                                 std::to_string(HEALTH_BODY_LIMIT) + " bytes");
  // The byte 0xff never occurs in valid UTF-8, so the body is refused although its status and size
  // are fine.
  EXPECT_FALSE(client.get(server.url("/not-utf8")));

  // Neither a stalled body nor one that keeps trickling outlasts the request's limit.
  for (const char* path : {"/stalled", "/dripping"}) {
    // Uses the client with the probe's own time limit; the patient one would let the dripping body
    // finish.
    auto slow = client.get(server.url(path));
    ASSERT_FALSE(slow) << path;
    EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
  }
}

// Wine's WinHTTP takes the default proxy from http_proxy: the probe must not
// use it, while a client that is not direct does.
TEST(HttpWin32, ProbeNeverGoesThroughAProxy) {
  LocalHttpServer origin;
  LocalHttpServer proxy;
  origin.route("/health", {.body = "origin"});
  proxy.route("/health", {.body = "proxy"});
  // Set before either client is created, so both see the same proxy setting and differ only in
  // their options.
  SetEnvironmentVariableA("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  auto direct = probe_client().get(origin.url("/health"));
  // Only a time limit is given, which leaves the choice of proxy at the client's default.
  auto proxied = HttpClient::create({.timeout = 2000ms});
  // A failed creation is carried on as the request's error, so that nothing is asserted while the
  // proxy variable is still set.
  auto through = proxied ? proxied->get(origin.url("/health"))
                         : std::unexpected(proxied.error());
  // Cleared before the assertions: a failing ASSERT returns at once and would leave the proxy in
  // place for later tests.
  SetEnvironmentVariableA("http_proxy", nullptr);

  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->body, "origin");
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(through->body, "proxy");
  // One request each: the direct one reached the origin itself, and the other was answered by the
  // proxy without reaching the origin.
  EXPECT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace tolvo::runtime
