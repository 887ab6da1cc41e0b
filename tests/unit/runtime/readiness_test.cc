/*
 * Checks the wait for a starting runtime, which first expects a URL on the listening channel and
 * then a healthy answer from that address, both under one deadline. Message composing, the health
 * URL, the body check, the channel and the child inspection are tested alone before
 * wait_for_runtime_ready joins them. Its fixtures hold the slot, channel, output and token that
 * the wait takes. The child is a plain shell script, so the tests send the URL themselves and a
 * local server gives the health answers.
 */
#include "runtime/readiness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/local_http_server.h"
#include "support/process_group_child.h"
#include "support/temp_dir.h"

namespace tolvo::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace support = tolvo::testing;

// The raw output of the runtime and the whole message expected from it.
struct ComposeCase {
  std::string output;
  std::string message;
};

class ComposeStartupError : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeStartupError, AppendsTheTrimmedOutputWhenThereIsAny) {
  RuntimeOutputBuffer output;
  output.text = GetParam().output;
  EXPECT_EQ(compose_startup_error("It failed.", output), GetParam().message);
}

// Trimming covers Unicode blanks such as U+00A0, U+3000 and U+2028, and output of blanks alone
// counts as none. Only the ends are cut: "\n  first\n\n second \n" keeps its blank line and the
// space before "second".
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeStartupError,
    ::testing::Values(ComposeCase{"", "It failed."}, ComposeCase{" \n\n \t\n", "It failed."},
                      ComposeCase{"\u00A0\u3000\n", "It failed."},
                      ComposeCase{"hello\n", "It failed.\n\nRuntime output:\nhello"},
                      ComposeCase{"\n  first\n\n second \n\u2028",
                                  "It failed.\n\nRuntime output:\nfirst\n\n second"}));

// The health path is resolved like a relative link: what follows the last slash is replaced, so
// "/app/" gives "/app/health" but "/app" gives "/health". The runtime URL's own query and fragment
// are dropped.
TEST(HealthUrl, ReplacesTheLastPathSegment) {
  const struct {
    const char* runtime;
    const char* health;
  } cases[] = {
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/health?deep=true"},
      {"http://127.0.0.1:5173/app/", "http://127.0.0.1:5173/app/health?deep=true"},
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173/health?deep=true"},
      {"http://127.0.0.1:5173/?q=1#f", "http://127.0.0.1:5173/health?deep=true"},
  };
  for (const auto& c : cases) {
    auto runtime = platform::Url::parse(c.runtime);
    ASSERT_TRUE(runtime) << c.runtime;
    auto health = runtime_health_url(*runtime);
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->href(), c.health);
  }
}

// The check is a search for the exact bytes "status":"ok", not a JSON parse. Text that is no JSON
// object passes and the marker counts at any depth, while one blank after the colon or a capital S
// makes it fail.
TEST(HealthBody, CountsOnlyTheExactMarker) {
  EXPECT_TRUE(is_healthy_body(R"({"status":"ok"})"));
  EXPECT_TRUE(is_healthy_body(R"("status":"ok")"));
  EXPECT_TRUE(is_healthy_body(R"({"deep":{"db":"up","status":"ok"}})"));
  EXPECT_FALSE(is_healthy_body(R"({"status": "ok"})"));
  EXPECT_FALSE(is_healthy_body(R"({"status":"okay"})"));
  EXPECT_FALSE(is_healthy_body(R"({"Status":"ok"})"));
  EXPECT_FALSE(is_healthy_body(""));
}

// For literals and addresses known to parse: the result is dereferenced without a check.
platform::Url url(const char* text) { return *platform::Url::parse(text); }

TEST(ListeningChannel, TellsATimeOutFromAClosedChannel) {
  auto [sender, receiver] = make_listening_channel();
  // Sent before anybody waits.
  ASSERT_TRUE(sender.send(url("http://127.0.0.1:1/")));
  ASSERT_TRUE(sender.send(url("http://127.0.0.1:2/")));
  // A zero timeout still returns a URL that is already queued, and the queue hands them out in the
  // order sent.
  auto first = receiver.receive_for(0ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->href(), "http://127.0.0.1:1/");

  { ListeningSender closed = std::move(sender); }
  // URLs sent before the close stay receivable.
  auto second = receiver.receive_for(1s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->href(), "http://127.0.0.1:2/");
  // With the queue empty and the sender gone, the answer is closed rather than timed_out, so a
  // caller can tell that waiting longer is pointless.
  auto after = receiver.receive_for(1s);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ReceiveFailure::closed);
}

TEST(ListeningChannel, WaitsForASendAndTimesOutWithoutOne) {
  auto [sender, receiver] = make_listening_channel();
  auto nothing = receiver.receive_for(50ms);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), ReceiveFailure::timed_out);

  // The thread borrows sender by reference, so it must be joined before the test's scope ends.
  std::thread later([&sender] {
    std::this_thread::sleep_for(50ms);
    sender.send(url("http://127.0.0.1:3/"));
  });
  auto received = receiver.receive_for(30s);
  // Joined before any assertion, because returning with a joinable thread would terminate the
  // whole program.
  later.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->href(), "http://127.0.0.1:3/");
}

TEST(ListeningChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_listening_channel();
  { ListeningReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(url("http://127.0.0.1:1/")));
}

// A child slot holding `sh -c script`.
ChildSlot slot_running(const std::string& script) {
  auto child = spawn_process_group(testing::shell(script));
  // An ASSERT returns without a value, so it cannot be used in a function that returns a slot.
  EXPECT_TRUE(child) << child.error().text();
  return make_child_slot(std::move(*child));
}

TEST(InspectRuntimeChild, ReportsRunningExitedAndStoppedAndLeavesTheChildInItsSlot) {
  ChildSlot slot = slot_running("exec sleep 1000");
  auto running = inspect_runtime_child(slot);
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(running->kind, RuntimeProcessState::Kind::Running);
  // Stopping empties the slot, which the next inspection reports as Stopped rather than Exited.
  stop_runtime_child(slot);
  auto stopped = inspect_runtime_child(slot);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->kind, RuntimeProcessState::Kind::Stopped);

  ChildSlot exited = slot_running("exit 3");
  {
    // The child in a slot is used under the slot's lock. The inner block releases it before
    // inspect_runtime_child is called on the same slot.
    std::lock_guard guard(exited->lock);
    ASSERT_TRUE(wait_process_group(*exited->child));
  }
  // Asked twice because the first inspection must leave the exited child in its slot; if it took
  // it out, the second would say Stopped.
  for (int i = 0; i < 2; ++i) {
    auto state = inspect_runtime_child(exited);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->kind, RuntimeProcessState::Kind::Exited);
    EXPECT_EQ(state->exit_status, "exit code: 3");
    std::lock_guard guard(exited->lock);
    EXPECT_TRUE(exited->child.has_value());
  }
  stop_runtime_child(exited);
}

// Holds what wait_for_runtime_ready needs, so a test only arranges the child, the channel and the
// output before it calls wait.
class ReadinessWait : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that failed before filling the slot leaves it null. Some tests have already stopped
    // their child, so this may be a second stop of the same slot.
    if (slot) stop_runtime_child(slot);
  }

  std::expected<platform::Url, std::string> wait(Clock::duration timeout) {
    // Only the receiver is handed over. The sender stays in the fixture, which keeps the channel
    // open until a test drops it.
    return wait_for_runtime_ready(slot, channel.second, output, token, timeout);
  }

  ChildSlot slot;
  std::pair<ListeningSender, ListeningReceiver> channel = make_listening_channel();
  RuntimeOutputBuffer output;
  std::string token = std::string(64, 'a');
};

TEST_F(ReadinessWait, ExitedChildEndsTheWaitWithItsStatusAndOutput) {
  slot = slot_running("exit 1");
  output.text = "boom\n";
  // No URL was sent and the channel is open, so only a look at the child can end this wait before
  // its 30 seconds.
  auto result = wait(30s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Bundled runtime exited with status exit code: 1.\n\nRuntime output:\nboom");
}

TEST_F(ReadinessWait, EmptySlotMeansStopped) {
  slot = slot_running("exec sleep 1000");
  stop_runtime_child(slot);
  // Blank output adds no "Runtime output" part to the message.
  output.text = " \n";
  auto result = wait(30s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Runtime startup was stopped before the daemon was ready.");
}

TEST_F(ReadinessWait, ClosedChannelWithoutUrlMeansStdoutClosed) {
  slot = slot_running("exec sleep 1000");
  { ListeningSender gone = std::move(channel.first); }
  output.text = "started\n";
  // The child still runs, so the closed channel alone has to end the wait.
  auto result = wait(30s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Bundled runtime closed stdout before reporting its listening URL.\n\n"
            "Runtime output:\nstarted");
}

TEST_F(ReadinessWait, DeadlineInTheListeningPhase) {
  slot = slot_running("exec sleep 1000");
  auto result = wait(300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Timed out waiting for the bundled runtime to listen.");
}

TEST_F(ReadinessWait, OneDeadlineCoversBothPhases) {
  slot = slot_running("exec sleep 1000");
  // Nothing listens on this port, so each probe fails and the health phase lasts until the
  // deadline.
  const std::string address = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
  ASSERT_TRUE(channel.first.send(url(address.c_str())));
  output.text = "tolvo serve listening on " + address + "\n";
  // The queued URL ends the listening phase at once, so the time runs out in the health phase and
  // the message names that phase.
  auto result = wait(500ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Timed out waiting for the bundled runtime health check.\n\nRuntime output:\n"
            "tolvo serve listening on " +
                address);
}

TEST_F(ReadinessWait, ExitDuringTheHealthPhaseEndsTheWait) {
  // The sleep outlasts the first phase, which the queued URL completes at once, and then ends with
  // status 0 while probes are failing.
  slot = slot_running("sleep 0.3");
  const std::string address = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
  ASSERT_TRUE(channel.first.send(url(address.c_str())));
  auto result = wait(30s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Bundled runtime exited with status exit code: 0.");
}

TEST_F(ReadinessWait, StopDuringTheListeningPhaseEndsTheWaitAtTheNextPoll) {
  slot = slot_running("exec sleep 1000");
  // Stops the child from another thread about 200 ms into the wait, which then has to notice the
  // emptied slot by itself.
  std::thread stopper([this] {
    std::this_thread::sleep_for(200ms);
    stop_runtime_child(slot);
  });
  const auto started = Clock::now();
  auto result = wait(30s);
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Runtime startup was stopped before the daemon was ready.");
  // Far below the deadline; the exact delay is a benchmark's business.
  EXPECT_LT(Clock::now() - started, 10s);
}

// The health phase against a server of the test's own, the URL announced
// before the wait begins.
class HealthProbe : public ReadinessWait {
 protected:
  void SetUp() override {
    slot = slot_running("exec sleep 1000");
    // Queued before the wait, so that tests built on this fixture go straight to the health phase.
    ASSERT_TRUE(channel.first.send(url(server.url("/").c_str())));
  }
  void TearDown() override {
    // The environment belongs to the whole process, so proxy settings left here would reach later
    // tests and point to a server that is gone.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY", "no_proxy"}) {
      support::set_env(name, nullptr);
    }
    ReadinessWait::TearDown();
  }

  support::LocalHttpServer server;
};

TEST_F(HealthProbe, SendsTheTokenAndReturnsTheListeningUrl) {
  server.route("/health", {.body = R"({"status":"ok"})"});
  auto result = wait(30s);
  ASSERT_TRUE(result) << result.error();
  // The wait returns the announced URL, not the health URL it derived from it.
  EXPECT_EQ(result->href(), server.url("/"));
  const auto requests = server.requests();
  // The first healthy answer ends the probing, so exactly one request arrives.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/health?deep=true");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
}

TEST_F(HealthProbe, NeverGoesThroughAProxy) {
  support::LocalHttpServer proxy;
  // The proxy would answer as healthy too, so a successful wait proves nothing by itself; the
  // request counts below tell where the probe went.
  proxy.route("/health", {.body = R"({"status":"ok"})"});
  server.route("/health", {.body = R"({"status":"ok"})"});
  support::set_env("http_proxy", proxy.url("/").c_str());
  support::set_env("HTTP_PROXY", proxy.url("/").c_str());
  support::set_env("ALL_PROXY", proxy.url("/").c_str());
  // Cleared so that an exemption for local addresses in the surrounding environment cannot make
  // the test pass by itself.
  support::set_env("NO_PROXY", nullptr);
  support::set_env("no_proxy", nullptr);
  auto result = wait(30s);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(proxy.requests().empty()) << "the token went to the proxy";
  EXPECT_EQ(server.requests().size(), 1u);
}

struct UnhealthyCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string name;
  support::Reply reply;
};

class UnhealthyAnswer : public HealthProbe, public ::testing::WithParamInterface<UnhealthyCase> {};

TEST_P(UnhealthyAnswer, IsRetriedUntilTheDeadline) {
  server.route("/health", GetParam().reply);
  auto result = wait(700ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Timed out waiting for the bundled runtime health check.");
  // A first bad answer must not end the wait; 700 ms has to leave room for a second probe.
  EXPECT_GE(server.requests().size(), 2u) << "probed again after a pause";
}

// The marker is not enough by itself: the status must be a success, the body valid UTF-8, which
// 0xFF never is, and within the limit. The last case is 15 bytes of marker plus HEALTH_BODY_LIMIT
// blanks, so 15 bytes too long.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnhealthyAnswer,
    ::testing::Values(
        UnhealthyCase{"ErrorStatusWithTheMarker", {.status = 503, .body = R"({"status":"ok"})"}},
        UnhealthyCase{"ClientErrorWithTheMarker", {.status = 404, .body = R"({"status":"ok"})"}},
        UnhealthyCase{"BlankAfterTheColon", {.body = R"({"status": "ok"})"}},
        UnhealthyCase{"EmptyBody", {.body = ""}},
        UnhealthyCase{"InvalidUtf8", {.body = "\xFF{\"status\":\"ok\"}"}},
        UnhealthyCase{"LongerThanTheBodyLimit",
                      {.body = R"({"status":"ok"})" + std::string(HEALTH_BODY_LIMIT, ' ')}}),
    [](const ::testing::TestParamInfo<UnhealthyCase>& info) { return info.param.name; });

TEST_F(HealthProbe, BodyOfExactlyTheLimitCounts) {
  const std::string marker = R"({"status":"ok"})";
  // The marker is 15 bytes, so HEALTH_BODY_LIMIT minus 15 blanks fill the body to exactly the
  // limit, which is still accepted.
  server.route("/health", {.body = marker + std::string(HEALTH_BODY_LIMIT - marker.size(), ' ')});
  auto result = wait(30s);
  ASSERT_TRUE(result) << result.error();
}

}  // namespace
}  // namespace tolvo::runtime
