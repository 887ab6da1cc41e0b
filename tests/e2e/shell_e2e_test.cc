// The real shell binary under Xvfb, observed from outside: its window on the
// X server, the pages through WebKit's WebDriver, the fixture runtime's record
// of what its Web Shell page did, the settings file, the process table and
// exit codes. Screenshots go to <build>/artifacts/e2e.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "e2e/webdriver.h"
#include "e2e/x11_input.h"
#include "platform/json.h"
#include "support/local_http_server.h"
#include "support/processes.h"
#include "support/run_process.h"
#include "support/runtime_root.h"
#include "support/temp_dir.h"

namespace tolvo::testing {
namespace {

namespace fs = std::filesystem;
using platform::Json;

const fs::path kShell = fs::path(TOLVO_BINARY_DIR) / "src" / "tolvo-code-desktop";
const fs::path kShots = fs::path(TOLVO_BINARY_DIR) / "artifacts" / "e2e";
const fs::path kFixture =
    fs::path(TOLVO_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / "web-shell-runtime.js";
// The tests find the shell's window by this title alone, so no other window on the display may
// carry it.
constexpr const char* kTitle = "TOLVO Code";

// Polls every 100 ms. The condition is tested before the clock, so it gets one more try after the
// last sleep. The limit does not interrupt a slow condition, such as one that takes a screenshot,
// so a wait can run somewhat longer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Works only for a child of this process and also reaps it, so it can succeed once per pid. An end
// by signal is reported the way shells do: SIGKILL (9) gives 137 and SIGTERM (15) gives 143. An
// empty result means the limit passed.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Each test has its own temporary home, so settings, the record file, the instance lock and the
// workspace path are not shared between tests. Tests that use WebDriver let the driver start the
// shell and leave shell_ at -1.
class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(workspace_);
    fs::create_directories(home_ / "run");
    // This becomes XDG_RUNTIME_DIR, which the base directory specification requires to be
    // accessible by its owner only.
    fs::permissions(home_ / "run", fs::perms::owner_all);
    lay_out_runtime_root(home_ / "runtime", kFixture);
  }

  void TearDown() override {
    // The test for a positive pid matters: kill(-1, SIGKILL) would go to every process the user
    // may signal. Tests that have already reaped the shell set shell_ back to -1, so a reused pid
    // is not hit either.
    if (shell_ > 0 && process_alive(shell_)) {
      kill(shell_, SIGKILL);
      wait_for_exit(shell_, std::chrono::seconds(10));
    }
    // A shell ended by SIGKILL runs no exit handling and cannot stop its runtime, so what is left
    // is found by the workspace path and killed after it.
    for (pid_t pid : runtime_pids()) kill(pid, SIGKILL);
  }

  // Everything the shell reads or writes is directed below the temporary home. Two entries tie in
  // with the helpers: records() reads the file named by TOLVO_E2E_RECORD, and runtime_pids()
  // searches process arguments for the workspace path.
  std::map<std::string, std::string> env() const {
    std::string home = home_.path().string();
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_CACHE_HOME", home + "/.cache"},
            {"XDG_STATE_HOME", home + "/.local/state"},
            {"XDG_RUNTIME_DIR", home + "/run"},
            {"VIZO_DESKTOP_RUNTIME_DIR", home + "/runtime"},
            {"VIZO_DESKTOP_WORKSPACE", workspace_.string()},
            {"VIZO_DESKTOP_DISABLE_UPDATES", "1"},
            {"TOLVO_E2E_RECORD", record_.string()}};
  }

  // The shell started directly, as a desktop launches it.
  void start_shell(const std::map<std::string, std::string>& extra = {}) {
    auto environment = env();
    // Entries in extra win over those from env(), since assignment replaces a value that is
    // already there.
    for (const auto& [name, value] : extra) environment[name] = value;
    shell_ = spawn({kShell.string()}, environment, home_ / "shell.log");
    // An assertion in a helper leaves only the helper. The calling test goes on, and its own next
    // wait then fails.
    ASSERT_GT(shell_, 0);
    ASSERT_TRUE(eventually([&] { return x11::find_window(kTitle).has_value(); }))
        << "no window appeared; see " << (home_ / "shell.log");
  }

  // Without a window the result is a default Rect, so a size check fails normally instead of
  // dereferencing an empty optional.
  x11::Rect window_rect() {
    auto window = x11::find_window(kTitle);
    auto rect = window ? x11::window_rect(*window) : std::nullopt;
    return rect.value_or(x11::Rect{});
  }

  // Reads the whole file anew on each call, so it can be polled. A missing file gives an empty
  // list. A line caught half written does not parse, is left out, and turns up on a later call.
  std::vector<Json> records() const {
    std::vector<Json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      Json entry = Json::parse(line, nullptr, false);
      if (!entry.is_discarded()) out.push_back(entry);
    }
    return out;
  }

  // Text that is not valid JSON gives a discarded value rather than an exception. Callers check
  // is_object() before they look up a key.
  Json settings() const {
    return Json::parse(read_file(home_ / ".config" / "com.tolvo.code" / "desktop-state.json"),
                       nullptr, false);
  }

  // Processes started for this test's workspace: the runtime and anything it started.
  std::vector<pid_t> runtime_pids() const { return processes_with_argument(workspace_.string()); }

  fs::path screenshot(const std::string& name) {
    auto window = x11::find_window(kTitle);
    if (!window) return {};
    fs::create_directories(kShots);
    char id[32];
    // X window ids are passed to the import tool in hexadecimal, for example 0x1e00007.
    std::snprintf(id, sizeof id, "0x%lx", *window);
    auto shot =
        run_process({"/usr/bin/import", "-window", id, (kShots / (name + ".png")).string()});
    // A repeated name overwrites the earlier picture. Tests rely on this when they poll a pixel:
    // each try takes a new screenshot under the same name.
    EXPECT_EQ(shot.exit_code, 0) << "screenshot " << name << ": " << shot.err;
    return kShots / (name + ".png");
  }

  // Returns the colour as ImageMagick prints it, such as srgb(7,11,18), with no spaces. If the
  // tool fails the text does not match a colour, so a polling caller simply tries again.
  static std::string pixel(const fs::path& image, int x, int y) {
    auto read =
        run_process({"/usr/bin/convert", image.string(), "-format",
                     "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
    return read.out;
  }

  std::optional<double> saved_zoom() const {
    Json saved = settings();
    // Indexing this non-const object adds a null for a missing key, so a file without a zoom fails
    // the is_number() test and gives an empty result, which equals no number.
    if (!saved.is_object() || !saved["zoom"].is_number()) return std::nullopt;
    return saved["zoom"].get<double>();
  }

  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order they are declared.
  TempDir home_;
  fs::path workspace_ = home_ / "workspace";
  fs::path record_ = home_ / "record.jsonl";
  pid_t shell_ = -1;
};

// What the Web Shell page reported, in order.
std::vector<Json> page_reports(const std::vector<Json>& records) {
  std::vector<Json> out;
  for (const auto& entry : records) {
    if (entry["event"] == "page") out.push_back(entry);
  }
  return out;
}

// One pid for each start on record, including runtimes that have since ended, so the size counts
// starts and not live processes.
std::vector<pid_t> started_runtimes(const std::vector<Json>& records) {
  std::vector<pid_t> out;
  for (const auto& entry : records) {
    if (entry["event"] == "started") out.push_back(entry["pid"].get<pid_t>());
  }
  return out;
}

// Used with regex_match, which must cover the whole string: the fragment is the token and nothing
// else. 64 lowercase hex digits stand for 32 bytes.
const std::regex kTokenFragment("#token=[0-9a-f]{64}");

TEST_F(ShellE2E, TheBootstrapPageAppearsThenTheWebShellLoadsWithItsToken) {
  auto environment = env();
  // Holds the fixture back for 4 seconds so that the bootstrap page stays up long enough to be
  // read and photographed.
  environment["TOLVO_E2E_LISTEN_DELAY_MS"] = "4000";
  WebDriver driver;
  auto started = driver.start(kShell, environment);
  ASSERT_TRUE(started) << started.error();

  // While the runtime gets ready, the window shows the bootstrap page.
  Json page;
  ASSERT_TRUE(eventually([&] {
    auto read = driver.execute(
        "return { href: location.href, state: document.body && document.body.dataset.state,"
        " version: (document.getElementById('version') || {}).textContent };");
    // A read can fail while the page is still loading. The last good one is kept, so a timeout
    // prints what was seen.
    if (read) page = *read;
    return read && page["version"] == "Desktop 0.25.6";
  })) << page;
  EXPECT_TRUE(page["href"].get<std::string>().starts_with("tolvo://localhost/")) << page;
  EXPECT_EQ(page["state"], "starting");
  // The size also matters for the pixel checks in this test: they sample (640, 800), the middle of
  // the width and 20 pixels above the bottom edge of an 820 pixel window.
  x11::Rect rect = window_rect();
  EXPECT_EQ(rect.width, 1280);
  EXPECT_EQ(rect.height, 820);
  // It is painted: the page's dark ground, not the window's empty one.
  EXPECT_TRUE(
      eventually([&] { return pixel(screenshot("bootstrap-page"), 640, 800) == "srgb(7,11,18)"; },
                 std::chrono::seconds(3)))
      << "the window never showed the bootstrap page";

  // The served page's policy holds for scripts added to it.
  auto inline_ran = driver.execute(R"(
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.body.appendChild(script);
    return window.inlineRan === true;)");
  // An inline script runs at the moment it is appended, so the returned value is final. If it is
  // refused, window.inlineRan stays undefined and the comparison gives false.
  ASSERT_TRUE(inline_ran) << inline_ran.error();
  EXPECT_EQ(*inline_ran, false) << "an inline script ran in the bootstrap page";

  // Then the Web Shell, with the token only in the fragment; it may zoom but
  // not read the shell's state.
  ASSERT_TRUE(eventually([&] { return !page_reports(records()).empty(); }))
      << "the Web Shell never reported; see " << (home_ / ".local/state");
  Json report = page_reports(records()).front();
  EXPECT_TRUE(std::regex_match(report["hash"].get<std::string>(), kTokenFragment)) << report;
  EXPECT_TRUE(report["href"].get<std::string>().starts_with("http://127.0.0.1:")) << report;
  EXPECT_EQ(report["bridge"], "object");
  EXPECT_EQ(report["changeZoom"], (Json{{"ok", true}, {"value", nullptr}})) << report;
  EXPECT_EQ(report["bootstrapState"]["ok"], false) << report;
  // The rejection must name the refused command, which separates it from a failure for some other
  // reason.
  EXPECT_NE(report["bootstrapState"]["value"].get<std::string>().find("bootstrap_state"),
            std::string::npos)
      << report;
  for (const auto& entry : records()) {
    if (entry["event"] == "request") {
      // Browsers keep the fragment out of requests. Searching the dumped record covers every field
      // the fixture wrote down, not just the URL.
      EXPECT_EQ(entry.dump().find("token"), std::string::npos) << "the token went to the server";
    }
  }
  EXPECT_TRUE(
      eventually([&] { return pixel(screenshot("web-shell"), 640, 800) == "srgb(246,247,249)"; },
                 std::chrono::seconds(5)))
      << "the window never showed the Web Shell";
}

// A company proxy, from the environment or from the desktop's own settings,
// must not see the Web Shell's loopback traffic; what leaves the machine still
// goes through it.
TEST_F(ShellE2E, LoopbackLoadsBypassTheUsersProxyAndOtherTrafficKeepsIt) {
  // Names under .invalid never resolve, so this request can only arrive by way of the proxy.
  const std::string outside = "http://outside.invalid/outside";
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  const fs::path keyfile = home_ / ".config" / "glib-2.0" / "settings" / "keyfile";
  for (std::string source : {"environment", "desktop"}) {
    SCOPED_TRACE(source);
    // A new server for each pass, so the requests of the first cannot satisfy or spoil the checks
    // of the second.
    testing::LocalHttpServer proxy;
    proxy.route("/outside", {204, {}, ""});
    const std::string port = std::to_string(proxy.port());
    std::map<std::string, std::string> extra = {{"TOLVO_E2E_OUTSIDE_URL", outside}};
    // The record would otherwise still hold the page report of the previous pass, and the wait
    // below would end at once.
    fs::remove(record_);
    fs::remove(keyfile);
    if (source == "environment") {
      extra["http_proxy"] = "http://127.0.0.1:" + port;
      for (const char* name :
           {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        // Only http_proxy names the live server. The other variables lead to a closed port, so a
        // request that follows one of them does not reach this proxy.
        extra[name] = closed;
      }
    } else {
      // A desktop proxy that exempts no host, not even the loopback.
      extra["XDG_CURRENT_DESKTOP"] = "GNOME";
      // Makes GSettings read the plain file at keyfile, found through XDG_CONFIG_HOME, in place of
      // the user's real desktop settings.
      extra["GSETTINGS_BACKEND"] = "keyfile";
      fs::create_directories(keyfile.parent_path());
      // The stream is a temporary and closes at the end of the statement, so the file is complete
      // before the shell starts. "@as []" is a typed empty string list; GVariant text cannot infer
      // the type of a bare "[]".
      std::ofstream(keyfile) << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                                "[system/proxy/http]\nhost='127.0.0.1'\nport="
                             << port << "\n";
    }
    start_shell(extra);
    ASSERT_TRUE(eventually([&] { return !page_reports(records()).empty(); }))
        << "the Web Shell never loaded; see " << (home_ / "shell.log");
    Json report = page_reports(records()).front();
    EXPECT_EQ(report["changeZoom"], (Json{{"ok", true}, {"value", nullptr}})) << report;

    std::vector<std::string> proxied;
    // A client sends a proxy the full URL as request target, which is why the targets are compared
    // with the whole of outside.
    for (const auto& request : proxy.requests()) proxied.push_back(request.target);
    EXPECT_NE(std::find(proxied.begin(), proxied.end(), outside), proxied.end())
        << "the request off the loopback did not use the proxy";
    for (const auto& target : proxied) {
      EXPECT_EQ(target, outside) << "the proxy saw loopback traffic";
    }

    kill(shell_, SIGTERM);
    // The first shell must be gone before the next pass starts one, or the new launch would meet a
    // running instance and hand over to it.
    ASSERT_TRUE(wait_for_exit(shell_, std::chrono::seconds(30))) << "the shell did not end";
    shell_ = -1;
  }
}

// Drag regions move the window, in the bootstrap page and in the Web Shell alike.
TEST_F(ShellE2E, APressOnADragRegionMovesTheWindow) {
  auto environment = env();
  // The bootstrap page has to survive two drags. Each sleeps for 300 + 8 * 40 + 300 = 920 ms, so 8
  // seconds leave room for start-up as well.
  environment["TOLVO_E2E_LISTEN_DELAY_MS"] = "8000";
  WebDriver driver;
  auto started = driver.start(kShell, environment);
  ASSERT_TRUE(started) << started.error();
  // Presses at (x, y) of the window, moves the pointer by (120, 80) and lets go.
  auto dragged_by = [&](int x, int y) {
    x11::Rect before = window_rect();
    x11::press(before.x + x, before.y + y);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the page asks for the move
    // Eight steps of (15, 10) add up to (120, 80). The positions are counted from where the window
    // was before the press, so they do not shift as the window follows the pointer.
    for (int step = 1; step <= 8; ++step) {
      x11::move_pointer(before.x + x + 15 * step, before.y + y + 10 * step);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    x11::release();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x11::Rect after = window_rect();
    return std::pair{after.x - before.x, after.y - before.y};
  };

  // The bootstrap page's title-bar strip, which this system leaves hidden.
  ASSERT_TRUE(eventually([&] {
    // The wait for state "starting" makes sure the page is set up before the strip is uncovered.
    // Until then the script returns false and is tried again.
    auto shown = driver.execute(
        "const strip = document.getElementById('macos-titlebar-drag-region');"
        " if (!strip || document.body.dataset.state !== 'starting') return false;"
        " strip.hidden = false; return true;");
    return shown && *shown == true;
  }));
  EXPECT_EQ(dragged_by(300, 15), std::pair(120, 80)) << "bootstrap page";
  // Below the strip the page is no drag region.
  EXPECT_EQ(dragged_by(300, 200), std::pair(0, 0)) << "bootstrap page, below the strip";

  ASSERT_TRUE(eventually([&] { return !page_reports(records()).empty(); }));
  EXPECT_EQ(dragged_by(300, 15), std::pair(120, 80)) << "Web Shell";
  // The move took the release; without a button held the page cannot move the window.
  auto alone = driver.execute(
      "return window.__TOLVO__.core.invoke('window.start_dragging', {})"
      ".then(() => 'moved', (e) => String(e));");
  ASSERT_TRUE(alone) << alone.error();
  // Both outcomes of the call are turned into text, so the script itself succeeds either way and
  // the text tells a move from a refusal.
  EXPECT_EQ(*alone, "no mouse button is held in the window");
}

TEST_F(ShellE2E, KeyboardAndWheelZoomReachTheSettingsFile) {
  start_shell();
  // The Web Shell resets the zoom when it loads; the gestures come after.
  ASSERT_TRUE(eventually([&] { return !page_reports(records()).empty(); }));
  // Without this wait the reset to 1.0 could arrive after the first key press and undo it.
  ASSERT_TRUE(eventually([&] { return saved_zoom() == 1.0; })) << settings();
  x11::Rect rect = window_rect();
  // The pointer rests over the middle of the page so that the window gets the gestures.
  x11::move_pointer(rect.x + rect.width / 2, rect.y + rect.height / 2);

  x11::control_key("equal");
  EXPECT_TRUE(eventually([&] { return saved_zoom() == 1.1; }, std::chrono::seconds(5)))
      << "Control + \"=\": " << settings();
  x11::control_key("equal");
  // The values are compared exactly. In doubles 1.1 + 0.1 is 1.2000000000000002, so the saved zoom
  // has to be rounded to the step for this to hold. Each step is awaited before the next gesture.
  EXPECT_TRUE(eventually([&] { return saved_zoom() == 1.2; }, std::chrono::seconds(5)))
      << "Control + \"=\" again: " << settings();

  // One notch of the wheel is one step.
  x11::control_scroll(rect.x + rect.width / 2, rect.y + rect.height / 2, 1);
  EXPECT_TRUE(eventually([&] { return saved_zoom() == 1.1; }, std::chrono::seconds(5)))
      << "Control + wheel down: " << settings();

  x11::control_key("0");
  EXPECT_TRUE(eventually([&] { return saved_zoom() == 1.0; }, std::chrono::seconds(5)))
      << "Control + \"0\": " << settings();
}

TEST_F(ShellE2E, KillingTheRuntimeShowsTheStopAndRetryBringsTheWebShellBack) {
  WebDriver driver;
  auto started = driver.start(kShell, env());
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return !page_reports(records()).empty(); }));
  std::vector<pid_t> runtimes = started_runtimes(records());
  // Exactly one start is expected here, because the count of two at the end is measured against
  // it.
  ASSERT_EQ(runtimes.size(), 1u);
  // SIGKILL gives the runtime no chance to say goodbye, so the shell has to notice the end by
  // itself.
  kill(runtimes[0], SIGKILL);

  Json page;
  ASSERT_TRUE(eventually([&] {
    auto read = driver.execute(
        "return { href: location.href, state: document.body && document.body.dataset.state,"
        " failure: (document.getElementById('error') || {}).textContent };");
    if (read) page = *read;
    return read && page["state"] == "error";
  })) << page;
  EXPECT_TRUE(page["href"].get<std::string>().starts_with("tolvo://localhost/")) << page;
  EXPECT_TRUE(page["failure"].is_string() &&
              page["failure"].get<std::string>().starts_with("TOLVO Code stopped: "))
      << page;
  screenshot("runtime-stopped");

  auto clicked = driver.click("#retry");
  ASSERT_TRUE(clicked) << clicked.error();
  // The record file is kept across the restart, so the second report is added to the first and
  // both tokens can be compared below.
  ASSERT_TRUE(eventually([&] { return page_reports(records()).size() == 2; }))
      << "the Web Shell did not come back";
  std::vector<Json> reports = page_reports(records());
  EXPECT_TRUE(std::regex_match(reports[1]["hash"].get<std::string>(), kTokenFragment));
  EXPECT_NE(reports[1]["hash"], reports[0]["hash"]) << "a new run has a new token";
  EXPECT_EQ(started_runtimes(records()).size(), 2u);
}

TEST_F(ShellE2E, ASecondLaunchExitsZeroAndFocusesTheFirstWindow) {
  start_shell();
  ASSERT_TRUE(eventually([&] {
    // Repeated in the loop because the window may take the focus again while it is still starting.
    // If it kept the focus, the check after the second launch would prove nothing.
    x11::focus_nothing();
    return x11::focused_window_title() != kTitle;
  }));
  auto same = env();
  // The call returns when the second instance has ended, and its arguments show that extra ones do
  // not turn the launch into something else.
  ProcessResult second = run_process({kShell.string(), "--ignored", "argument"},
                                     {same.begin(), same.end()}, std::chrono::seconds(60));
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(eventually([&] { return x11::focused_window_title() == kTitle; }))
      << "the first window did not take the focus";
  EXPECT_TRUE(process_alive(shell_)) << "the first instance must go on";
  // That something does not happen cannot be polled for, so a second runtime gets one second to
  // appear in the record before the starts are counted.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(started_runtimes(records()).size(), 1u) << "a second runtime was started";
}

// Ending the session and closing the window run the same exit handling.
TEST_F(ShellE2E, SigtermAndTheCloseButtonSaveTheGeometryAndEndTheShell) {
  for (std::string how : {"SIGTERM", "close"}) {
    SCOPED_TRACE(how);
    fs::remove(record_);
    start_shell();
    ASSERT_TRUE(eventually([&] { return !page_reports(records()).empty(); }));
    std::vector<pid_t> runtimes = started_runtimes(records());
    ASSERT_EQ(runtimes.size(), 1u);
    if (how == "SIGTERM") {
      kill(shell_, SIGTERM);
    } else {
      // Asks the window to close as its close button does. The window exists, since start_shell()
      // waited for it.
      x11::request_close(*x11::find_window(kTitle));
    }
    auto code = wait_for_exit(shell_, std::chrono::seconds(30));
    ASSERT_TRUE(code) << "the shell did not end";
    EXPECT_EQ(*code, 0);
    Json saved = settings();
    ASSERT_TRUE(saved.is_object()) << "no settings file";
    EXPECT_EQ(saved["window"]["width"], 1280) << saved;
    EXPECT_EQ(saved["window"]["height"], 820) << saved;
    EXPECT_EQ(saved["window"]["maximized"], false) << saved;
    // Checked only after the shell has been reaped, so a runtime found alive now was truly left
    // behind.
    EXPECT_FALSE(process_alive(runtimes[0])) << "the runtime is left running";
    EXPECT_EQ(runtime_pids(), std::vector<pid_t>{}) << "a runtime process is left";
    shell_ = -1;
    // The next pass must write its own settings file; the old one would make its checks pass
    // without any saving.
    fs::remove(home_ / ".config" / "com.tolvo.code" / "desktop-state.json");
  }
}

// True once `name` in `dir` is opened, within `limit`. The watch is made
// before the caller starts what opens it.
class OpenWatch {
 public:
  // Opens of files in the directory are reported with their names. The descriptor does not block,
  // so reading it cannot hang. Opens from before the watch was added are not reported.
  explicit OpenWatch(const fs::path& dir) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~OpenWatch() { close(fd_); }
  bool wait_for(const std::string& name, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Events are read in place through a cast pointer, so the buffer needs the alignment of the
    // event struct.
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      // The wait is cut into slices of 100 ms so that the deadline is tested even when nothing is
      // opened.
      if (poll(&ready, 1, 100) != 1) continue;
      ssize_t n = read(fd_, buffer, sizeof buffer);
      // One read can return several events. A failed read gives -1 and skips this loop.
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if (event->len > 0 && name == event->name) return true;
        // Events vary in size: a header followed by len bytes of name, padded with zeros. For
        // "instance.lock" that is 16 + 16 = 32 bytes. The name comparison stops at the first zero,
        // so the padding does no harm.
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

// A signal that comes before the event loop runs is held for it. The test
// holds the single-instance lock, so the shell waits for it before its loop
// for as long as the test likes; the signal comes meanwhile.
TEST_F(ShellE2E, AnExitSignalBeforeTheLoopRunsEndsTheShellWithTheExitHandling) {
  const fs::path dir = home_ / "run" / "com.tolvo.code";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // Opened before the watch is made, so the test's own open is not mistaken for the shell's.
    // O_CLOEXEC matters too: a flock belongs to the open file, and a copy inherited by the shell
    // would keep the lock held after the test closes its own.
    int lock = open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    OpenWatch watch(dir);
    shell_ = spawn({kShell.string()}, env(), home_ / "shell.log");
    ASSERT_GT(shell_, 0);
    // The shell opens the lock once its display and web engine are set up.
    bool claiming = watch.wait_for("instance.lock", std::chrono::seconds(30));
    // The test still holds the lock here, so the signal is sent while the shell cannot yet get
    // past it and reach its loop.
    if (claiming) kill(shell_, signal);
    // Closing releases the lock and lets the shell go on. It comes before the assertion so that a
    // failed test does not keep the lock.
    close(lock);
    ASSERT_TRUE(claiming) << "the shell never tried the instance lock";
    auto code = wait_for_exit(shell_, std::chrono::seconds(60));
    ASSERT_TRUE(code) << "the shell did not end";
    // A signal left to its default action would show as 143 for SIGTERM, 130 for SIGINT or 129 for
    // SIGHUP.
    EXPECT_EQ(*code, 0) << "128 and more: ended by the signal itself";
    Json saved = settings();
    ASSERT_TRUE(saved.is_object()) << "no settings file: the exit handling did not run";
    EXPECT_EQ(saved["window"]["width"], 1280) << saved;
    shell_ = -1;
    // Clears processes that may be left of this pass, so that the next signal starts from the same
    // state.
    for (pid_t pid : runtime_pids()) kill(pid, SIGKILL);
    fs::remove(home_ / ".config" / "com.tolvo.code" / "desktop-state.json");
  }
}

}  // namespace
}  // namespace tolvo::testing
