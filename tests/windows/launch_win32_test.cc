// Launches of the real Windows Node.js with the fixture runtime: what the
// runtime is given, the log, the failure messages, the group's end and the
// exit watcher's notice.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/text.h"
#include "runtime/exit_watch.h"
#include "runtime/launch.h"
#include "runtime/runtime_stopped.h"
#include "support/launch_double.h"
#include "support/temp_dir.h"
#include "windows/child.h"
#include "windows/launch_support.h"

namespace tolvo::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::set_env;
using testing::TempDir;

// Everything a test here may set or inherit. A switch missing from this list would leak into the
// next case, as fresh and TearDown clear only these names. The token is included so that one the
// runtime reports must come from its launch.
const std::vector<const char*> VARIABLES = {
    "VIZO_DESKTOP_RUNTIME_DIR",      "TOLVO_FIXTURE_MODE",
    "TOLVO_FIXTURE_REPORT",          "TOLVO_FIXTURE_EXIT_CODE",
    "TOLVO_FIXTURE_LISTEN_URL",      "TOLVO_FIXTURE_EXIT_AFTER_HEALTH_MS",
    "TOLVO_FIXTURE_GRANDCHILD",      "VIZO_SERVER_TOKEN"};

// Paths as Windows spells them may differ from ours in letter case.
std::string folded(const fs::path& path) {
  std::string text = platform::path_text(path);
  // Taking unsigned char matters: tolower is undefined for the negative values that bytes of a
  // non-ASCII path can have as plain char.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Splits at '\n' without adding an empty last entry for a final newline: "a\n\nb\n" gives "a", ""
// and "b". A last line without a newline is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string without_ports(const std::string& text) {
  static const std::regex port(R"(:[0-9]+/)");
  return std::regex_replace(text, port, ":<port>/");
}

// Public: the cases of a table reach into the fixture.
class LaunchWin32 : public ::testing::Test {
 public:
  // The workspace is made once per test, whereas fresh can run again for each row of a table.
  void SetUp() override {
    fs::create_directories(workspace);
    fresh();
  }
  // A new runtime root and no fixture switches.
  void fresh() {
    // All switches are cleared before the two that every launch needs are set again, since those
    // two are on the list as well.
    for (const char* name : VARIABLES) set_env(name, nullptr);
    // Removed as a whole because the layout cannot copy over existing files, and because an
    // earlier case may have deleted or replaced some.
    fs::remove_all(root);
    windows_testing::lay_out_runtime_root(root);
    set_env("VIZO_DESKTOP_RUNTIME_DIR", platform::path_text(root).c_str());
    set_env("TOLVO_FIXTURE_REPORT", platform::path_text(report_path).c_str());
    registration.current = true;
  }
  void TearDown() override {
    // The environment outlives the fixture, so the switches must not reach the next test.
    for (const char* name : VARIABLES) set_env(name, nullptr);
  }

  // The generous default keeps a slow machine from failing a launch that should succeed. Cases
  // that wait for the deadline pass a shorter one.
  std::expected<RuntimeHandle, std::string> launch(std::chrono::seconds limit = 60s) {
    return launch_runtime(workspace, log_path, testing::launch_context(app, registration, 1, limit));
  }

  // Parsing throws when the fixture has left no valid report, so call this only after a launch
  // that got as far as writing it.
  nlohmann::json report() const { return nlohmann::json::parse(testing::read_file(report_path)); }

  // Declared first because the paths below are built from it, and members are initialised in this
  // order. It is also destroyed last, after the application.
  TempDir scratch;
  // The blanks in this name and the next check that paths are quoted properly on the runtime's
  // command line.
  fs::path root = scratch.path() / "runtime root";
  fs::path workspace = scratch.path() / "work space";
  fs::path log_path = scratch.path() / "logs" / "desktop-runtime.log";
  fs::path report_path = scratch.path() / "report.json";
  platform::App app = windows_testing::make_app();
  testing::RegistrationDouble registration;
};

TEST_F(LaunchWin32, RuntimeGetsItsCommandAndTokenAndTheLogGetsBothStreams) {
  fs::create_directories(log_path.parent_path());
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // launch opens the log. Binary mode keeps the newline as a single byte.
  std::ofstream(log_path, std::ios::binary) << "[stdout] an earlier run\n";
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
  // Appended to, and readable while the runtime writes it.
  EXPECT_TRUE(testing::read_file(log_path).starts_with("[stdout] an earlier run\n[std"));
  EXPECT_EQ(handle->url.scheme(), "http");
  EXPECT_EQ(handle->url.host().value_or(""), "127.0.0.1");
  EXPECT_EQ(handle->url.path(), "/");
  // 64 lower-case hexadecimal digits carry 32 bytes.
  ASSERT_EQ(handle->token.size(), 64u);
  EXPECT_EQ(handle->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(registration.count(), 1u);

  const nlohmann::json seen = report();
  const std::vector<std::string> arguments = seen["argv"];
  // The entry script, seven fixed arguments, the workspace and the closing option make ten. The
  // path of node.exe itself is not among them.
  ASSERT_EQ(arguments.size(), 10u) << seen.dump();
  EXPECT_EQ(folded(arguments[0]), folded(root / "lib" / "cli-entry.js"));
  EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.begin() + 8),
            (std::vector<std::string>{"serve", "--port", "0", "--hostname", "127.0.0.1",
                                      "--require-auth", "--workspace"}));
  EXPECT_EQ(folded(arguments[8]), folded(workspace));
  EXPECT_EQ(arguments[9], "--no-open");
  EXPECT_EQ(folded(seen["cwd"].get<std::string>()), folded(workspace));
  EXPECT_EQ(seen["desktop"], "1");
  EXPECT_EQ(seen["token"], handle->token);
  // Other processes can read a command line, so the token must not appear in any argument.
  for (const std::string& argument : arguments) {
    EXPECT_EQ(argument.find(handle->token), std::string::npos) << argument;
  }

  // Copied because releasing the handle below destroys the token it holds.
  const std::string token = handle->token;
  // Assigning an error destroys the RuntimeHandle inside the expected, which is how these tests
  // stop a runtime. The log is read only after that, when both streams have ended.
  handle = std::unexpected(std::string("released"));
  const std::string log = testing::read_file(log_path);
  const std::vector<std::string> entries = lines_of(without_ports(log));
  EXPECT_NE(std::ranges::find(entries, "[stderr] fixture runtime starting"), entries.end()) << log;
  EXPECT_NE(
      std::ranges::find(entries, "[stdout] tolvo serve listening on http://127.0.0.1:<port>/"),
      entries.end())
      << log;
  // Searched in the raw log and not in the entries, so a token within any line would be found.
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);

  // Another launch: its own token and the next id.
  auto second = launch();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->token, token);
}

TEST_F(LaunchWin32, DevelopmentRuntimeServesTheWorkspaceToItsTokenOnly) {
  // The new layout goes to the same folder, so the variable set by fresh still points to it.
  fs::remove_all(root);
  windows_testing::lay_out_runtime_root(root, true, windows_testing::dev_runtime_entry());
  std::ofstream(workspace / "hello.txt") << "hello";
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
  auto client = platform::HttpClient::create(health_client_options());
  ASSERT_TRUE(client) << client.error();
  // The path was shown to be "/", so the address ends with a slash and the rest is added without
  // one.
  const std::string api = handle->url.href() + "api/workspace";
  auto listed = client->get(api, {{"Authorization", "Bearer " + handle->token}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->body.find(R"("name":"hello.txt")"), std::string::npos) << listed->body;
  // A token of the right length but the wrong value, so the refusal cannot come from its form. The
  // client reports statuses from 400 up as errors, hence no answer object.
  auto refused = client->get(api, {{"Authorization", "Bearer " + std::string(64, '0')}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the server answered with HTTP status 401");
}

// One row of the failure table. prepare runs after fresh and before the launch; header gives the
// expected first part of the message and is a function because it depends on the fixture's paths.
// An empty output means that the output block is not compared line by line.
struct FailureCase {
  const char* name;
  std::function<void(LaunchWin32&)> prepare;
  std::function<std::string(LaunchWin32&)> header;
  std::vector<std::string> output;  // sorted lines of the output block, ports hidden
  std::chrono::seconds limit = 60s;
};

TEST_F(LaunchWin32, EachFailureHasItsMessage) {
  // Holds the port placeholder because it is compared after without_ports has replaced the real
  // number.
  const std::string listening = "tolvo serve listening on http://127.0.0.1:<port>/";
  const std::vector<FailureCase> cases = {
      {"node.exe missing",
       [](LaunchWin32& t) { fs::remove(t.root / "node" / "node.exe"); },
       [](LaunchWin32& t) {
         return "Node.js runtime is missing at " +
                platform::path_text(t.root / "node" / "node.exe");
       },
       {}},
      {"no runtime beside the program",
       [](LaunchWin32&) { set_env("VIZO_DESKTOP_RUNTIME_DIR", nullptr); },
       [](LaunchWin32&) {
         // Without the variable the runtime is looked for beside the running program, which is
         // this test executable, and no runtime is laid out there.
         const fs::path resources = testing_child::self_path().parent_path();
         return "Node.js runtime is missing at " +
                platform::path_text(resources / "runtime" / "vizo-code" / "node" / "node.exe");
       },
       {}},
      {"entry missing",
       [](LaunchWin32& t) { fs::remove(t.root / "lib" / "cli-entry.js"); },
       [](LaunchWin32& t) {
         return "TOLVO Code runtime entry is missing at " +
                platform::path_text(t.root / "lib" / "cli-entry.js");
       },
       {}},
      {"exit before listening",
       [](LaunchWin32&) {
         set_env("TOLVO_FIXTURE_MODE", "exit-early");
         set_env("TOLVO_FIXTURE_EXIT_CODE", "3");
       },
       [](LaunchWin32&) { return std::string("Bundled runtime exited with status exit code: 3."); },
       {"fixture runtime failing", "fixture runtime starting"}},
      {"invalid UTF-8 ends the standard output reader",
       [](LaunchWin32&) { set_env("TOLVO_FIXTURE_MODE", "stdout-invalid-utf8"); },
       [](LaunchWin32&) {
         // The process has not exited here. Its output merely cannot be read any further, so the
         // message speaks of a closed stream and not of an exit code.
         return std::string("Bundled runtime closed stdout before reporting its listening URL.");
       },
       {"fixture runtime starting"}},
      // A listening line with another host is never taken.
      {"no loopback URL by the deadline",
       [](LaunchWin32&) {
         set_env("TOLVO_FIXTURE_MODE", "listen-url");
         set_env("TOLVO_FIXTURE_LISTEN_URL", "http://localhost:{port}/");
       },
       [](LaunchWin32&) {
         // The rejected line still appears in the output block, which tells the reader why the
         // launch kept waiting.
         return std::string("Timed out waiting for the bundled runtime to listen.");
       },
       {"fixture runtime starting", "tolvo serve listening on http://localhost:<port>/"},
       10s},
      {"unhealthy until the deadline",
       [](LaunchWin32&) { set_env("TOLVO_FIXTURE_MODE", "health-503"); },
       [](LaunchWin32&) {
         // The listening line was accepted, so the message names the later phase, the health
         // check, although the same deadline ends both.
         return std::string("Timed out waiting for the bundled runtime health check.");
       },
       {"fixture runtime starting", listening},
       10s},
      {"superseded before registration",
       [](LaunchWin32& t) { t.registration.current = false; },
       [](LaunchWin32&) {
         // The registration double reports this launch as no longer current, so a healthy runtime
         // is given up as well.
         return std::string("Runtime startup was stopped before the daemon was ready.");
       },
       {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous row, including deleted files and a registration that was no longer
    // current, before this row makes its own change.
    fresh();
    c.prepare(*this);
    auto handle = launch(c.limit);
    ASSERT_FALSE(handle);
    const std::string header = c.header(*this);
    if (c.output.empty()) {
      // A superseded launch may have caught a first line or not.
      EXPECT_TRUE(handle.error() == header ||
                  handle.error().starts_with(header + "\n\nRuntime output:\n"))
          << handle.error();
      continue;
    }
    const std::string block = header + "\n\nRuntime output:\n";
    ASSERT_TRUE(handle.error().starts_with(block)) << handle.error();
    std::vector<std::string> lines = lines_of(without_ports(handle.error().substr(block.size())));
    // The two streams are read independently, so their lines can arrive in either order. Sorting
    // both sides makes the comparison stable.
    std::ranges::sort(lines);
    EXPECT_EQ(lines, c.output) << handle.error();
  }
}

TEST_F(LaunchWin32, ProgramThatCannotStartFailsTheSpawn) {
  // The file may be a hard link to the real Node.js. Writing without removing it first would
  // overwrite that program too.
  fs::remove(root / "node" / "node.exe");
  // The file exists, so the check for a missing runtime passes and the failure comes from starting
  // the process.
  std::ofstream(root / "node" / "node.exe") << "not a program";
  auto handle = launch();
  ASSERT_FALSE(handle);
  EXPECT_TRUE(handle.error().starts_with("Failed to start bundled TOLVO Code runtime: "))
      << handle.error();
  // With the next check this pins the ending to the form "(os error N)", without fixing the number
  // or the system's wording.
  EXPECT_TRUE(handle.error().ends_with(")")) << handle.error();
  EXPECT_NE(handle.error().find(" (os error "), std::string::npos) << handle.error();
}

// Unlike on standard output, where the same fault fails the launch, standard error is only logged,
// so the launch goes on and succeeds.
TEST_F(LaunchWin32, InvalidUtf8OnStandardErrorEndsOnlyItsLogging) {
  set_env("TOLVO_FIXTURE_MODE", "stderr-invalid-utf8");
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
  handle = std::unexpected(std::string("released"));
  const std::string log = testing::read_file(log_path);
  EXPECT_NE(log.find("[stderr] fixture runtime starting\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[stdout] tolvo serve listening on "), std::string::npos) << log;
  // Neither the invalid line nor the one after it is logged: the reader stops for good and does
  // not skip ahead to the next valid line.
  EXPECT_EQ(log.find("bad"), std::string::npos) << log;
  EXPECT_EQ(log.find("after the invalid line"), std::string::npos) << log;
}

TEST_F(LaunchWin32, StoppingTheRuntimeEndsItsGrandchild) {
  set_env("TOLVO_FIXTURE_GRANDCHILD", "1");
  auto handle = launch();
  ASSERT_TRUE(handle) << handle.error();
  const DWORD grandchild_id = report()["grandchild"].get<DWORD>();
  // The handle is opened while the grandchild runs. It keeps referring to that process after its
  // end, when the id alone could be given to another one. SYNCHRONIZE is all that waiting needs.
  HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, grandchild_id);
  ASSERT_NE(grandchild, nullptr);
  // A wait of zero only asks for the state, and a timeout means still running. Without this check
  // a grandchild that had already died would pass the test.
  EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  handle = std::unexpected(std::string("released"));
  // A process handle becomes signalled when its process ends, so this returns as soon as that
  // happens and 30 seconds is only the upper bound.
  EXPECT_EQ(WaitForSingleObject(grandchild, 30000), WAIT_OBJECT_0);
  CloseHandle(grandchild);
}

// Collects the notices of one application.
struct Notices {
  // Guards seen, as notices may arrive on another thread than the one that waits.
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<RuntimeStopped> seen;

  // The listener keeps a pointer to this object, so it must stay alive as long as events can
  // arrive.
  explicit Notices(const platform::AppHandle& app) {
    app.listen(std::string(RUNTIME_PROCESS_STOPPED_EVENT), [this](const platform::Event& event) {
      auto notice = read_runtime_stopped(event.payload);
      std::lock_guard guard(lock);
      if (notice) seen.push_back(*notice);
      arrived.notify_all();
    });
  }
  // Returns a copy of what has arrived once there are count notices or the limit has passed. A
  // timeout is not reported, so callers check the size. The condition is tested before waiting, so
  // a notice that came earlier is not missed.
  std::vector<RuntimeStopped> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock);
    arrived.wait_for(guard, limit, [&] { return seen.size() >= count; });
    return seen;
  }
};

TEST_F(LaunchWin32, ExitWatcherReportsARuntimeThatEndsByItselfOnly) {
  Notices notices(app.handle());

  auto stopped = launch();
  ASSERT_TRUE(stopped) << stopped.error();
  // A deliberate stop, which must not be reported as a runtime that ended by itself.
  stopped = std::unexpected(std::string("released"));
  // Several watcher cycles pass without a notice.
  EXPECT_TRUE(notices.wait_for(1, 1500ms).empty());

  // Set only now, so that the first runtime was not affected. The delay counts from the health
  // check, which lets the launch succeed before the runtime ends.
  set_env("TOLVO_FIXTURE_EXIT_AFTER_HEALTH_MS", "300");
  auto ending = launch();
  ASSERT_TRUE(ending) << ending.error();
  const auto seen = notices.wait_for(1, 30s);
  ASSERT_EQ(seen.size(), 1u);
  // The id ties the notice to the second launch, so a late one from the first would fail here.
  EXPECT_EQ(seen[0].runtime_id, ending->runtime_id);
  EXPECT_EQ(seen[0].status, "exit code: 0");
  // The child slot is read under its lock because the watcher uses it too. The guard is declared
  // after the handle and is therefore released before the handle is destroyed.
  std::lock_guard guard(ending->child->lock);
  // By the time the notice is out, the ended process has been taken from the slot, so releasing
  // the handle finds nothing left to stop.
  EXPECT_FALSE(ending->child->child.has_value());
}

}  // namespace
}  // namespace tolvo::runtime
