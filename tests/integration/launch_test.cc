// Launches of real Node.js runtimes: the fixture runtime with its fault modes
// and the development runtime.

#include "runtime/launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "support/launch_double.h"
#include "support/local_http_server.h"
#include "support/processes.h"
#include "support/runtime_root.h"
#include "support/temp_dir.h"

namespace tolvo::runtime {
namespace {

namespace fs = std::filesystem;
namespace support = tolvo::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every variable the fixture runtime or the probe reads. Other suites in this
// binary set some of them too, so each test starts without any.
const std::vector<const char*> VARIABLES = {"VIZO_DESKTOP_RUNTIME_DIR",
                                            "TOLVO_FIXTURE_MODE",
                                            "TOLVO_FIXTURE_REPORT",
                                            "TOLVO_FIXTURE_EXIT_CODE",
                                            "TOLVO_FIXTURE_LISTEN_URL",
                                            "TOLVO_FIXTURE_LISTEN_DELAY_MS",
                                            "TOLVO_FIXTURE_EXIT_AFTER_HEALTH_MS",
                                            "TOLVO_FIXTURE_GRANDCHILD",
                                            "TOLVO_FIXTURE_DESCENDANTS",
                                            "TOLVO_FIXTURE_FLOOD_LINES",
                                            "HTTP_PROXY",
                                            "http_proxy",
                                            "HTTPS_PROXY",
                                            "https_proxy",
                                            "ALL_PROXY",
                                            "all_proxy",
                                            "NO_PROXY",
                                            "no_proxy"};

// Every child of this process has been reaped: nothing of a failed launch is
// left running or unwaited for.
bool no_child_left() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

std::string without_ports(std::string text) {
  static const std::regex port(R"(127\.0\.0\.1:[0-9]+)");
  return std::regex_replace(text, port, "127.0.0.1:<port>");
}

// Sorting makes two texts comparable whatever the order of their lines: "b\na" gives {"a", "b"}. A
// newline at the end counts as the start of one more, empty line, so "a\n" gives {"", "a"}.
std::vector<std::string> sorted_lines(std::string_view text) {
  std::vector<std::string> lines;
  // `<=` lets the pass with `start` at the very end run, which adds the empty last line; an empty
  // text thus gives one empty line. After the last line `start` is size + 1 and the loop ends.
  for (size_t start = 0; start <= text.size();) {
    // Without a further newline find() gives npos, the largest size_t, which min() turns into the
    // end of the text.
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The message is `header` followed by the output block with these lines; the
// two streams' lines may come in either order.
void expect_message(const std::string& message, const std::string& header,
                    std::vector<std::string> lines) {
  const std::string block = "\n\nRuntime output:\n";
  // No expected lines means no block at all: a message with the heading and nothing under it fails
  // here.
  if (lines.empty()) {
    EXPECT_EQ(message, header);
    return;
  }
  // Stops before the substr() below, which would throw on a message shorter than header and
  // heading. It leaves this helper only; the calling test goes on.
  ASSERT_TRUE(message.starts_with(header + block)) << message;
  std::sort(lines.begin(), lines.end());
  // Compares whole lists, so a missing, additional or repeated line fails, not just a wrong one.
  EXPECT_EQ(sorted_lines(without_ports(message.substr(header.size() + block.size()))), lines)
      << message;
}

// Each test gets its own folder with a runtime root, a workspace and a log path. The launch takes
// no environment of its own, so tests steer the fixture runtime by setting variables in this
// process before they call launch().
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the list it clears includes the two variables set at the end of this
    // method.
    clear_variables();
    support::lay_out_runtime_root(root);
    fs::create_directories(workspace);
    set("VIZO_DESKTOP_RUNTIME_DIR", root.string());
    set("TOLVO_FIXTURE_REPORT", report_path.string());
  }

  // The environment belongs to the whole test binary, so what a test set would otherwise reach the
  // suites that run after it.
  void TearDown() override { clear_variables(); }

  // Works from VARIABLES alone. A variable that a new test sets must be added there, or it stays
  // set for the tests that follow.
  static void clear_variables() {
    for (const char* name : VARIABLES) support::set_env(name, nullptr);
  }

  static void set(const char* name, const std::string& value) {
    support::set_env(name, value.c_str());
  }

  // Reads `log_path` and the environment at the time of the call, so a test changes them
  // beforehand. Tests of failures that run into the deadline pass a short timeout, since they wait
  // for the whole of it.
  std::expected<RuntimeHandle, std::string> launch(Clock::duration timeout = 30s,
                                                   uint64_t generation = 1) {
    return launch_runtime(workspace, log_path,
                          support::launch_context(app, registration, generation, timeout));
  }

  // What the runtime was given, once it has written it whole.
  nlohmann::json report() const {
    // The runtime writes the file in its own time, so it may be absent or half written when a test
    // asks. Both fail to parse and are tried again every 20 ms; after 10 s the discarded value
    // itself is returned.
    const auto deadline = Clock::now() + 10s;
    for (;;) {
      auto parsed = nlohmann::json::parse(support::read_file(report_path), nullptr, false);
      if (!parsed.is_discarded() || Clock::now() > deadline) return parsed;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Reads the file afresh on each call, so the result is what has been logged so far.
  std::string log() const { return support::read_file(log_path); }

  // Polls, because an entry may reach the log after launch() has returned. Entries given with
  // their "\n" also show that the line was written to its end. The log is read at least once, even
  // with a limit of zero.
  bool log_holds(std::string_view entry, Clock::duration limit = 10s) const {
    const auto deadline = Clock::now() + limit;
    while (log().find(entry) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Members are initialised in the order of declaration, so `dir` must stay ahead of the paths
  // built from it.
  support::TempDir dir;
  fs::path root = dir / "runtime";
  // The space in the name shows that the path reaches the runtime as one argument, not two.
  fs::path workspace = dir / "my workspace";
  // Neither "logs" nor "nested" is made by SetUp, so a launch that logs has had to create both.
  fs::path log_path = dir.path() / "logs" / "nested" / "desktop-runtime.log";
  fs::path report_path = dir / "report.json";
  platform::App app = support::make_headless_app();
  // Stands in for the shell's record of launches: tests read what was registered through count()
  // and last(), and clear `current` to make a launch superseded.
  support::RegistrationDouble registration;
};

TEST_F(Launch, ReadyRuntimeComesBackWithItsUrlTokenAndId) {
  // Read before the launch, which takes this value and moves the counter on.
  const uint64_t id = NEXT_RUNTIME_ID.load();
  // A generation other than the default 1, so that finding 7 in the record below shows it was
  // passed through.
  auto handle = launch(30s, 7);
  ASSERT_TRUE(handle) << handle.error();

  EXPECT_EQ(handle->url.scheme(), "http");
  EXPECT_EQ(handle->url.host(), "127.0.0.1");
  EXPECT_EQ(handle->url.path(), "/");
  // The runtime is started with port 0, which lets the system choose, so only the presence of a
  // port can be checked.
  ASSERT_TRUE(handle->url.port().has_value());
  EXPECT_EQ(handle->runtime_id, id);
  EXPECT_EQ(handle->token.size(), 64u);
  EXPECT_FALSE(handle->stopped->load());

  // As the runtime saw it.
  const nlohmann::json seen = report();
  // The list is compared whole, which also shows that the token is not among the arguments, where
  // other processes could read it.
  EXPECT_EQ(seen["argv"],
            nlohmann::json({(root / "lib" / "cli-entry.js").string(), "serve", "--port", "0",
                            "--hostname", "127.0.0.1", "--require-auth", "--workspace",
                            workspace.string(), "--no-open"}));
  EXPECT_EQ(seen["cwd"], workspace.string());
  EXPECT_EQ(seen["desktop"], "1");
  EXPECT_EQ(seen["token"], handle->token);

  // Must hold before last() is dereferenced on the next line.
  ASSERT_EQ(registration.count(), 1u);
  const LaunchingRuntime record = *registration.last();
  EXPECT_EQ(record.generation, 7u);
  // Record and handle share one child and one stop flag, so whoever holds the record can stop the
  // runtime, as the test of the listening phase does.
  EXPECT_EQ(record.child, handle->child);
  EXPECT_EQ(record.stopped, handle->stopped);

  EXPECT_TRUE(log_holds("[stderr] fixture runtime starting\n"));
  EXPECT_TRUE(log_holds("[stdout] tolvo serve listening on " + handle->url.href() + "\n"));
  // Checked after both entries have arrived; on a log that was still empty it would pass without
  // proving anything.
  EXPECT_EQ(log().find(handle->token), std::string::npos);

  // Dropping the handle ends the runtime.
  const int pid = seen["pid"];
  { RuntimeHandle dropped = std::move(*handle); }
  EXPECT_TRUE(support::ends_within(pid, 10s));
}

TEST_F(Launch, EmptyRootIsTheShellsWorkingFolderForTheEntryToo) {
  set("VIZO_DESKTOP_RUNTIME_DIR", "");
  // The working folder belongs to the whole process, so it is kept here to be put back.
  const fs::path before = fs::current_path();
  fs::current_path(root);
  auto handle = launch();
  // Restored before the assertion, which would leave the test on failure and keep the later tests
  // in this test's folder.
  fs::current_path(before);
  ASSERT_TRUE(handle) << handle.error();
  // The entry must come as a full path: the runtime runs in the workspace, where a path relative
  // to the shell's folder would lead elsewhere.
  EXPECT_EQ(report()["argv"][0], (root / "lib" / "cli-entry.js").string());
}

TEST_F(Launch, LaterLaunchesAppendToTheLogAndTakeTheNextIds) {
  fs::create_directories(log_path.parent_path());
  // Text from before the launch tells appending from starting the log anew.
  support::write_file(log_path, "from an earlier run\n");
  auto first = launch();
  ASSERT_TRUE(first) << first.error();

  set("VIZO_DESKTOP_RUNTIME_DIR", (dir / "empty").string());
  // The folder "empty" is never created, so there is no runtime to start and the launch fails.
  auto failed = launch();
  ASSERT_FALSE(failed);
  set("VIZO_DESKTOP_RUNTIME_DIR", root.string());

  auto second = launch();
  ASSERT_TRUE(second) << second.error();
  // With n for the first launch, the failed one takes n + 1 and the second gets n + 2. Ids are not
  // given back after a failure.
  EXPECT_EQ(second->runtime_id, first->runtime_id + 2) << "the failed launch used an id";
  EXPECT_NE(second->token, first->token);
  // Both handles are still held here, so the two runtimes run side by side and can't share a port.
  EXPECT_NE(second->url, first->url);

  // The "[" opens the tag of the first new entry, so it follows the old text directly with nothing
  // in between.
  EXPECT_TRUE(log().starts_with("from an earlier run\n[")) << log();
  EXPECT_TRUE(log_holds("[stdout] tolvo serve listening on " + first->url.href() + "\n"));
  EXPECT_TRUE(log_holds("[stdout] tolvo serve listening on " + second->url.href() + "\n"));
  for (const std::string& token : {first->token, second->token}) {
    EXPECT_EQ(log().find(token), std::string::npos);
  }
  EXPECT_EQ(log().find("missing"), std::string::npos) << "failures never reach the log";
}

// `name` becomes part of the test's name, so it has to be unique among the cases and made of
// letters, digits and underscores.
struct ReadyCase {
  std::string name;
  std::map<std::string, std::string> environment;
};

class LaunchBecomesReady : public Launch, public ::testing::WithParamInterface<ReadyCase> {};

// SetUp has run by now, so each case adds its variables to a cleared environment and none carries
// over from the case before.
TEST_P(LaunchBecomesReady, Despite) {
  for (const auto& [name, value] : GetParam().environment) set(name.c_str(), value);
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchBecomesReady,
    ::testing::Values(
        ReadyCase{"HealthRedirect", {{"TOLVO_FIXTURE_MODE", "health-redirect"}}},
        ReadyCase{"ListeningLineTwice", {{"TOLVO_FIXTURE_MODE", "twice"}}},
        ReadyCase{"InvalidUtf8OnStderr", {{"TOLVO_FIXTURE_MODE", "stderr-invalid-utf8"}}},
        ReadyCase{"FloodOfOutput",
                  {{"TOLVO_FIXTURE_MODE", "flood"}, {"TOLVO_FIXTURE_FLOOD_LINES", "20000"}}}),
    [](const ::testing::TestParamInfo<ReadyCase>& info) { return info.param.name; });

TEST_F(Launch, ProxyVariablesDoNotKeepTheRuntimeFromBecomingReady) {
  // Nothing listens on this port, so a health check sent through the proxy would fail. That the
  // launch becomes ready shows it goes to the runtime directly.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(support::closed_port());
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    set(name, proxy);
  }
  support::set_env("NO_PROXY", nullptr);
  support::set_env("no_proxy", nullptr);
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
}

// The launch still succeeds, since the listening line comes on stdout. Of stderr, the line before
// the invalid one is logged and nothing from the invalid one on.
TEST_F(Launch, InvalidUtf8OnStderrStopsOnlyTheLoggingOfStderr) {
  set("TOLVO_FIXTURE_MODE", "stderr-invalid-utf8");
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_TRUE(log_holds("[stderr] fixture runtime starting\n"));
  EXPECT_EQ(log().find("bad"), std::string::npos);
  EXPECT_EQ(log().find("after the invalid line"), std::string::npos);
}

TEST_F(Launch, FloodIsLoggedWholeWhileTheStartupOutputStaysSmall) {
  set("TOLVO_FIXTURE_MODE", "flood");
  set("TOLVO_FIXTURE_FLOOD_LINES", "20000");
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
  // The listening line comes after the flood on the same stream.
  const std::string text = log();
  size_t entries = 0;
  // Each search resumes one character after the start of the last match, as resuming at the match
  // itself would find it again for ever.
  for (size_t at = 0; (at = text.find("[stdout] flood line", at)) != std::string::npos; ++at) {
    ++entries;
  }
  // An exact count, so one entry lost or written twice in the flood would show.
  EXPECT_EQ(entries, 20000u);
}

struct FailureCase {
  std::string name;
  std::map<std::string, std::string> environment;
  std::string header;
  std::vector<std::string> output;  // the lines of the output block, in any order
};

class LaunchFails : public Launch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFails, WithTheMessageAndTheGroupEnded) {
  const FailureCase& c = GetParam();
  for (const auto& [name, value] : c.environment) set(name.c_str(), value);
  // Cases that never become ready take the full 5 s; those whose runtime exits or closes its
  // stdout fail by themselves.
  auto handle = launch(5s);
  ASSERT_FALSE(handle);
  expect_message(handle.error(), c.header, c.output);
  // Asked once, without polling: the launch must have waited for its child before it returned, as
  // a child still running or not yet reaped makes this false.
  EXPECT_TRUE(no_child_left());
  EXPECT_EQ(registration.count(), 1u) << "the registration stays for the caller";
}

// The runtime's first line on stderr, part of the output in each case below.
const std::string STARTING = "fixture runtime starting";
const std::string LISTENING = "tolvo serve listening on http://127.0.0.1:<port>/";
const std::string LISTEN_TIMEOUT = "Timed out waiting for the bundled runtime to listen.";
const std::string HEALTH_TIMEOUT = "Timed out waiting for the bundled runtime health check.";
const std::string CLOSED_STDOUT =
    "Bundled runtime closed stdout before reporting its listening URL.";

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchFails,
    ::testing::Values(FailureCase{"ExitsBeforeListening",
                                  {{"TOLVO_FIXTURE_MODE", "exit-early"},
                                   {"TOLVO_FIXTURE_EXIT_CODE", "3"}},
                                  "Bundled runtime exited with status exit code: 3.",
                                  {STARTING, "fixture runtime failing"}},
                      FailureCase{"ClosesStdout",
                                  {{"TOLVO_FIXTURE_MODE", "close-stdout"}},
                                  CLOSED_STDOUT,
                                  {STARTING, "fixture runtime closes its output"}},
                      FailureCase{"InvalidUtf8OnStdout",
                                  {{"TOLVO_FIXTURE_MODE", "stdout-invalid-utf8"}},
                                  CLOSED_STDOUT,
                                  {STARTING}},
                      FailureCase{"NeverListens",
                                  {{"TOLVO_FIXTURE_MODE", "never-listen"}},
                                  LISTEN_TIMEOUT,
                                  {STARTING, "fixture runtime is not listening"}},
                      FailureCase{"Localhost",
                                  {{"TOLVO_FIXTURE_MODE", "listen-url"},
                                   {"TOLVO_FIXTURE_LISTEN_URL", "http://localhost:5173/"}},
                                  LISTEN_TIMEOUT,
                                  {STARTING, "tolvo serve listening on http://localhost:5173/"}},
                      FailureCase{"Ipv6Loopback",
                                  {{"TOLVO_FIXTURE_MODE", "listen-url"},
                                   {"TOLVO_FIXTURE_LISTEN_URL", "http://[::1]:5173/"}},
                                  LISTEN_TIMEOUT,
                                  {STARTING, "tolvo serve listening on http://[::1]:5173/"}},
                      FailureCase{"Https",
                                  {{"TOLVO_FIXTURE_MODE", "listen-url"},
                                   {"TOLVO_FIXTURE_LISTEN_URL", "https://127.0.0.1:{port}/"}},
                                  LISTEN_TIMEOUT,
                                  {STARTING, "tolvo serve listening on https://127.0.0.1:<port>/"}},
                      FailureCase{"HealthAnswers503WithTheMarker",
                                  {{"TOLVO_FIXTURE_MODE", "health-503"}},
                                  HEALTH_TIMEOUT,
                                  {STARTING, LISTENING}},
                      FailureCase{"HealthBodyWithoutTheMarker",
                                  {{"TOLVO_FIXTURE_MODE", "health-no-marker"}},
                                  HEALTH_TIMEOUT,
                                  {STARTING, LISTENING}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(Launch, FailureEndsTheWholeGroupGrandchildIncluded) {
  set("TOLVO_FIXTURE_MODE", "never-listen");
  set("TOLVO_FIXTURE_GRANDCHILD", "1");
  auto handle = launch(3s);
  ASSERT_FALSE(handle);
  const nlohmann::json seen = report();
  // Without a pid in the report there would be no process to check below.
  ASSERT_TRUE(seen["grandchild"].is_number()) << seen.dump();
  // A grandchild is no child of this process, so no_child_left() can't see it and it is followed
  // by its pid.
  EXPECT_TRUE(support::ends_within(seen["grandchild"].get<int>(), 10s));
  EXPECT_TRUE(no_child_left());
}

TEST_F(Launch, DescendantsThatLeftTheGroupEndWithTheStop) {
  set("TOLVO_FIXTURE_DESCENDANTS", "1");
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
  const std::vector<int> descendants = report()["descendants"];
  // The exact number guards the loops below, which would pass without checking anything on an
  // empty list.
  ASSERT_EQ(descendants.size(), 3u) << report().dump();
  // Alive before the handle is dropped, so that their end afterwards can be put down to the stop.
  for (int pid : descendants) EXPECT_TRUE(support::process_alive(pid)) << pid;
  { RuntimeHandle dropped = std::move(*handle); }
  // The checks don't leave the loop on failure, so each pid also gets its SIGKILL and a survivor
  // doesn't stay behind after the test.
  for (int pid : descendants) {
    EXPECT_TRUE(support::ends_within(pid, 10s)) << pid;
    ::kill(pid, SIGKILL);
  }
}

TEST_F(Launch, SupersededBeforeTheSpawnStartsNothing) {
  // Set before the launch starts, so it finds itself superseded at its first look and neither
  // registers nor spawns.
  registration.current = false;
  auto handle = launch();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "Runtime startup was stopped before the daemon was ready.");
  EXPECT_EQ(registration.count(), 0u);
  EXPECT_FALSE(fs::exists(report_path)) << "the runtime ran";
  EXPECT_TRUE(no_child_left());
}

// launch() blocks this thread until it is done, so the stop has to come from a second one, which
// finds the child through the registration.
TEST_F(Launch, StopDuringTheListeningPhaseEndsTheLaunchPromptly) {
  set("TOLVO_FIXTURE_MODE", "never-listen");
  // Filled only if the stopper gets that far. A failed assertion in the thread leaves just the
  // lambda, so the value is checked again after the join.
  std::optional<Clock::time_point> stopped_at;
  std::thread stopper([&] {
    // Stop as the shell would once the runtime has said all it will.
    ASSERT_TRUE(log_holds("[stdout] fixture runtime is not listening\n"));
    // Waits for both streams, so that the two lines expected in the message have been read before
    // the stop cuts the output off.
    ASSERT_TRUE(log_holds("[stderr] fixture runtime starting\n"));
    const LaunchingRuntime record = *registration.last();
    stopped_at = Clock::now();
    // The flag goes up before the child is ended, so the launch can tell a stop from a runtime
    // that exited by itself and reports the former.
    record.stopped->exchange(true);
    stop_runtime_child(record.child);
  });
  // A launch that missed the stop would go on for up to 40 s, far beyond the 5 s allowed below.
  auto handle = launch(40s);
  const auto returned = Clock::now();
  // `returned` is taken before the join, so waiting for the thread doesn't count. After the join
  // `stopped_at` can be read without a lock.
  stopper.join();
  ASSERT_FALSE(handle);
  expect_message(handle.error(), "Runtime startup was stopped before the daemon was ready.",
                 {STARTING, "fixture runtime is not listening"});
  ASSERT_TRUE(stopped_at.has_value());
  EXPECT_LT(returned - *stopped_at, 5s) << "far below the deadline";
}

TEST_F(Launch, LogFolderThatCannotBeCreated) {
  // A regular file in the middle of the path makes creating the folder fail whatever rights the
  // test runs with.
  support::write_file(dir / "file", "");
  log_path = dir / "file" / "logs" / "desktop-runtime.log";
  auto handle = launch();
  ASSERT_FALSE(handle);
  EXPECT_TRUE(handle.error().starts_with("Failed to create desktop log directory: "))
      << handle.error();
  EXPECT_TRUE(no_child_left());
  // The run was registered before the log was opened; the caller removes it.
  EXPECT_EQ(registration.count(), 1u);
}

TEST_F(Launch, LogFileThatCannotBeOpened) {
  // A folder at the log's own path can't be opened for writing, even by root; Linux answers with
  // error 21, as the message repeats.
  fs::create_directories(log_path);
  auto handle = launch();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "Failed to open desktop runtime log: Is a directory (os error 21)");
  EXPECT_TRUE(no_child_left());
  EXPECT_EQ(registration.count(), 1u);
}

TEST_F(Launch, DevelopmentRuntimeServesTheWebShellToItsToken) {
  // SetUp has laid out the fixture runtime here; it is removed so that nothing of it is left
  // beside the development entry.
  fs::remove_all(root);
  support::lay_out_runtime_root(root, support::dev_runtime_entry());
  support::write_file(workspace / "notes.txt", "hello");
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();

  auto client = platform::HttpClient::create({.timeout = 10s, .direct = true});
  ASSERT_TRUE(client) << client.error();
  auto page = client->get(handle->url.href());
  ASSERT_TRUE(page) << page.error();
  // The page itself is served without a token; only the requests to the API below need one.
  EXPECT_NE(page->body.find("token"), std::string::npos);

  // The URL's path is "/", so it already ends in the slash before "api".
  const std::string api = handle->url.href() + "api/workspace";
  EXPECT_FALSE(client->get(api)) << "refused without the token";
  // Has the length of a real token, so the refusal is for its value and not for its size.
  EXPECT_FALSE(client->get(api, {{"Authorization", "Bearer " + std::string(64, '0')}}));
  auto listing = client->get(api, {{"Authorization", "Bearer " + handle->token}});
  ASSERT_TRUE(listing) << listing.error();
  const auto workspace_listing = nlohmann::json::parse(listing->body);
  EXPECT_EQ(workspace_listing["path"], workspace.string());
  // The whole array is compared, so the workspace must list the one file written above and nothing
  // else.
  EXPECT_EQ(workspace_listing["entries"],
            nlohmann::json::array({{{"name", "notes.txt"}, {"folder", false}}}));
}

}  // namespace
}  // namespace tolvo::runtime
