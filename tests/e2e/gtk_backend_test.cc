// The GTK backend in real WebKitGTK windows under Xvfb. Each test runs an
// application on this thread with pages of its own served from the asset
// origin (or from a local HTTP server), initialization scripts that exercise
// the page side and report through a test command, and hooks that record
// what the backend told them.
#include "platform/gtk/gtk_backend.h"

#include <brotli/encode.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <future>
#include <thread>

#include "context/application_context.h"
#include "e2e/x11_input.h"
#include "platform/app.h"
#include "support/local_http_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tolvo::platform {
namespace {

using tolvo::testing::TempDir;

// One page the tests add to the asset origin. The path starts with a slash because on_page
// compares it with location.pathname; the body is plain text that test_assets compresses.
struct Page {
  std::string path;
  std::string mime;
  std::string body;
};

// policy.html sets four cases side by side: a style with the nonce placeholder, a style without
// it, an inline script and a script from its own origin. blocked.html exists for real, so when it
// fails to load the cause is the navigation hook and not a missing asset.
const std::vector<Page> kPages = {
    {"/policy.html", "text/html",
     R"(<!doctype html><html><head><meta charset="utf-8">
<style nonce="__TOLVO_STYLE_NONCE__">body { background-color: rgb(1, 2, 3); }</style>
<style>body { color: rgb(4, 5, 6); }</style>
</head><body><script>window.inlineRan = true;</script><script src="/allowed.js"></script>
</body></html>)"},
    {"/allowed.js", "text/javascript", "window.externalRan = true;"},
    {"/plain.html", "text/html", "<!doctype html><title>plain</title><p>plain</p>"},
    {"/nav-a.html", "text/html", "<!doctype html><title>a</title>"},
    {"/nav-b.html", "text/html", "<!doctype html><title>b</title>"},
    {"/blocked.html", "text/html", "<!doctype html><title>blocked</title>"},
};

// The pages, Brotli-compressed as the build embeds them, beside the real bootstrap page.
EmbeddedAssets test_assets() {
  // The entries in files point into these strings, so the strings must neither die nor move. The
  // statics last as long as the process, and push_back on a deque leaves existing elements where
  // they are; a growing vector would move them, and a short string keeps its bytes inside the
  // object.
  static std::deque<std::string> compressed;
  static std::vector<EmbeddedAsset> files;
  // The first call fills both containers and later calls reuse them, so a test program that runs
  // many applications compresses the pages once.
  if (files.empty()) {
    EmbeddedAssets real = context::bootstrap_assets();
    for (const auto& file : real.files) files.push_back(file);
    for (const auto& page : kPages) {
      std::string out(BrotliEncoderMaxCompressedSize(page.body.size()) + 16, '\0');
      // Goes in as the room available in out and comes back as the compressed length, to which the
      // buffer is then cut.
      std::size_t size = out.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            page.body.size(), reinterpret_cast<const uint8_t*>(page.body.data()),
                            &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      compressed.push_back(std::move(out));
      // The address is taken after the move into the deque, when the string has reached its final
      // place.
      const std::string& data = compressed.back();
      // The last field is the length before compression, beside the pointer and length of the
      // compressed bytes.
      files.push_back({page.path,
                       page.mime,
                       {reinterpret_cast<const unsigned char*>(data.data()), data.size()},
                       page.body.size()});
    }
  }
  // Everything but the file list stays as the bootstrap assets have it. The real files remain in
  // the list, which TheRootOfTheAssetOriginIsTheBootstrapPage depends on.
  EmbeddedAssets assets = context::bootstrap_assets();
  assets.files = files;
  return assets;
}

// What a scenario observed.
struct Outcome {
  std::vector<Json> reports;  // arguments of test_report, in order
  // URLs put to the navigation hook, recorded before it decides, so refused ones are here too.
  std::vector<std::string> navigations;
  std::vector<std::string> page_loads;  // "started <url>" / "finished <url>"
  // Names from run_event_name in order of arrival; events it gives an empty name are left out.
  std::vector<std::string> run_events;
  // Stays -1 when the application could not be built, since run then returns before the loop.
  int code = -1;
  // Derived from exit code 124, so a scenario must not end with that code for reasons of its own.
  bool timed_out = false;
};

// What a test varies about a run. navigation and on_report are called without a check and must
// hold a function; the other hooks may stay empty and are tested before use. The hooks run while
// run is blocked, so they may capture the test's locals by reference.
struct Scenario {
  std::string page = "plain.html";
  std::vector<std::string> scripts;
  std::function<bool(const Url&)> navigation = [](const Url&) { return true; };
  // Installed on the window if set; the hook may rewrite the event's destination, and returning
  // false refuses the download.
  std::function<bool(WebviewWindow&, DownloadEvent&)> download;
  std::function<NewWindowResponse(const Url&, const NewWindowFeatures&)> new_window;
  // Commands other than test_report; returns whether it handled the call.
  std::function<bool(Invoke&)> command;
  // Called on each test_report; by default the first report ends the run.
  std::function<void(const AppHandle&, const Json&)> on_report = [](const AppHandle& app,
                                                                    const Json&) { app.exit(0); };
  // Runs inside setup, once the main window is built and the time limit is armed, so
  // get_webview_window("main") can be used here.
  std::function<void(const AppHandle&)> after_setup;
  // Runs once the loop has ended, while the application still exists.
  std::function<void()> after_run;
  // The single-instance plugin is added just for scenarios that set this.
  std::optional<SecondInstanceHandler> second_instance;
};

// Turns an event into the text the tests compare, such as "main close-requested" for the window
// labelled main. An empty result means the event is not recorded, which keeps the exact event
// lists independent of the display.
std::string run_event_name(const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::Ready:
      return "ready";
    case RunEvent::Kind::ExitRequested:
      return "exit-requested";
    case RunEvent::Kind::Exit:
      return "exit";
    case RunEvent::Kind::WindowEvent:
      switch (event.window_event) {
        case WindowEventKind::CloseRequested:
          return event.label + " close-requested";
        case WindowEventKind::Destroyed:
          return event.label + " destroyed";
        default:
          return "";  // geometry and focus come and go with the display
      }
  }
  return "";
}

// The real application context with two changes: the asset list gains the test pages, and the test
// commands are granted to the main window. A command missing from the list below, such as
// not_granted, is therefore refused before a handler can answer it.
ApplicationContext test_context() {
  ApplicationContext context = context::generate_context(context::bootstrap_assets());
  context.assets = test_assets();
  ResolvedGrant local{ExecutionContext::Local, std::nullopt, {"main"}, {}, std::nullopt};
  ResolvedGrant remote{ExecutionContext::Remote,
                       *RemoteUrlPattern::parse("http://127.0.0.1:*"),
                       {"main"},
                       {},
                       std::nullopt};
  for (const char* command :
       {"test_report", "test_echo", "test_fail", "test_emit", "test_query", "test_dialog"}) {
    context.authority.allowed_commands[command] = {local, remote};
  }
  return context;
}

// Builds one application with a window labelled main, blocks until its loop ends and returns what
// was seen. Most lambdas refer to the scenario parameter, which lives until this function returns;
// the outcome is shared because several hooks keep a pointer to it. A scenario that does not end
// itself is stopped after limit.
Outcome run(Scenario scenario, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto outcome = std::make_shared<Outcome>();
  AppBuilder builder;
  if (scenario.second_instance) builder.plugin_single_instance(*scenario.second_instance);
  builder
      .invoke_handler([&](Invoke& call) {
        // Handled before the scenario's own command hook, which therefore does not see
        // test_report.
        if (call.command == "test_report") {
          outcome->reports.push_back(call.args);
          // Answered before on_report runs, because on_report may end the application.
          call.resolver.resolve(nullptr);
          scenario.on_report(call.app, call.args);
          return true;
        }
        // An empty hook yields false, which reports the command as not handled.
        return scenario.command && scenario.command(call);
      })
      .setup([&](const AppHandle& app) -> std::expected<void, std::string> {
        WebviewWindowBuilder window(app, "main", scenario.page);
        window.title("backend test").inner_size(640, 480).min_inner_size(320, 240);
        for (const auto& script : scenario.scripts) window.initialization_script(script);
        window.on_navigation([&, outcome](const Url& url) {
          outcome->navigations.push_back(url.href());
          return scenario.navigation(url);
        });
        window.on_page_load([outcome](WebviewWindow&, const PageLoad& load) {
          outcome->page_loads.push_back(
              (load.event == PageLoadEvent::Started ? "started " : "finished ") + load.url.href());
        });
        if (scenario.download) window.on_download(scenario.download);
        if (scenario.new_window) window.on_new_window(scenario.new_window);
        auto built = window.build();
        if (!built) return std::unexpected(built.error());
        // A GLib timeout takes a plain function and one pointer, so the lambda cannot capture. The
        // heap copy of the handle travels as that pointer, and the destroy function passed last
        // frees it when the source is removed. The other timers in these tests use the same
        // pattern.
        auto* held = new AppHandle(app);
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, guint(limit.count()),
            [](gpointer data) -> gboolean {
              // 124 marks a run that hit the limit; timed_out is computed from it below.
              static_cast<AppHandle*>(data)->exit(124);
              return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<AppHandle*>(data); });
        if (scenario.after_setup) scenario.after_setup(app);
        return {};
      });
  auto app = builder.build(std::make_unique<GtkBackend>(), test_context());
  if (!app) {
    // ADD_FAILURE records the failure and carries on, where the ASSERT macros would need a
    // function that returns void. The caller gets an outcome with code -1.
    ADD_FAILURE() << app.error();
    return *outcome;
  }
  outcome->code = app->run_until_exit([outcome](const AppHandle&, const RunEvent& event) {
    if (auto name = run_event_name(event); !name.empty()) outcome->run_events.push_back(name);
  });
  outcome->timed_out = outcome->code == 124;
  // The application object is still in scope, so the hook sees the effect of the loop's end and
  // not that of the destructor.
  if (scenario.after_run) scenario.after_run();
  return *outcome;
}

// Runs `body` in each page whose path is `path`, once it has loaded.
std::string on_page(const std::string& path, const std::string& body) {
  // Initialization scripts run in every document the window loads, so the script checks the path
  // itself. pathname carries no query, so "/a.html?x" matches "/a.html". The listener is async,
  // which lets body use await; path lands in a single-quoted string and must hold no quote.
  return "(() => { if (location.pathname !== '" + path +
         "') return; addEventListener('load', async () => { " + body + " }); })();";
}

TEST(GtkBackend, ServesPagesWithThePolicyHeaderAndItsFreshStyleNonce) {
  // The violation listener is a script of its own, outside on_page, because it has to be in place
  // before the parser reaches the blocked elements; on_page would add it after loading. The 200 ms
  // pause gives the violation events time to arrive before the report is sent.
  Outcome outcome = run({.page = "policy.html",
                         .scripts = {R"(
document.addEventListener('securitypolicyviolation', (e) => {
  (window.violations = window.violations || []).push(e.violatedDirective);
});)",
                                     on_page("/policy.html", R"(
await new Promise((r) => setTimeout(r, 200));
const body = getComputedStyle(document.body);
await window.__TOLVO__.core.invoke('test_report', {
  background: body.backgroundColor, color: body.color, inline: !!window.inlineRan,
  external: !!window.externalRan, nonce: document.querySelector('style').nonce,
  violations: window.violations || [] });)")}});
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_EQ(outcome.reports.size(), 1u);
  const Json& report = outcome.reports[0];
  EXPECT_EQ(report["background"], "rgb(1, 2, 3)") << "the nonce'd style must apply";
  EXPECT_NE(report["color"], "rgb(4, 5, 6)") << "a style without the nonce must not";
  EXPECT_EQ(report["inline"], false) << "the inline script must be blocked";
  EXPECT_EQ(report["external"], true) << "a script of the page's own origin runs";
  // Read through the nonce property, since browsers hide the attribute's content when the policy
  // comes in a header.
  std::string nonce = report["nonce"];
  EXPECT_FALSE(nonce.empty());
  // The placeholder written in kPages must have been replaced while the page was served.
  EXPECT_EQ(nonce.find("__TOLVO"), std::string::npos);
  std::string violations = report["violations"].dump();
  // A substring is enough, as the engine may name the finer directive: "script-src-elem" contains
  // "script-src".
  EXPECT_NE(violations.find("script-src"), std::string::npos) << violations;
  EXPECT_NE(violations.find("style-src"), std::string::npos) << violations;
}

TEST(GtkBackend, TheRootOfTheAssetOriginIsTheBootstrapPage) {
  // The start page is a full URL here instead of a file name. The title and section.shell come
  // from the real bootstrap page, not from kPages.
  Outcome outcome = run({.page = "tolvo://localhost/", .scripts = {R"(
if (location.pathname === '/') addEventListener('load', () => {
  window.__TOLVO__.core.invoke('test_report', {
    title: document.title, shell: !!document.querySelector('section.shell') });
});)"}});
  ASSERT_EQ(outcome.reports.size(), 1u);
  EXPECT_EQ(outcome.reports[0]["title"], "TOLVO Code");
  EXPECT_EQ(outcome.reports[0]["shell"], true);
}

TEST(GtkBackend, BridgeInvokesListensAndAnswersQueriesFromOtherThreads) {
  Scenario scenario;
  // The page gathers the answers in one object and sends it at the end. test_emit is invoked after
  // listen's promise has resolved, so the event cannot be sent before the listener is registered.
  scenario.scripts = {on_page("/plain.html", R"(
const t = window.__TOLVO__;
const out = {};
out.echo = await t.core.invoke('test_echo', { value: [1, 'two'] });
try { await t.core.invoke('not_granted', {}); } catch (e) { out.refused = String(e); }
try { await t.core.invoke('test_fail', {}); } catch (e) { out.failed = e; }
out.event = await new Promise((resolve) => {
  t.event.listen('test-event', (e) => resolve(e.payload)).then(() => t.core.invoke('test_emit', {}));
});
out.queries = await t.core.invoke('test_query', {});
await t.core.invoke('test_report', out);)")};
  // Joined after run returns; destroying a thread that is still joinable would terminate the
  // process.
  std::vector<std::thread> workers;
  scenario.command = [&](Invoke& call) {
    if (call.command == "test_echo") {
      call.resolver.resolve(call.args);
    } else if (call.command == "test_fail") {
      call.resolver.reject("it failed");
    } else if (call.command == "test_emit") {
      // From another thread, as the runtime's watchers emit.
      workers.emplace_back([app = call.app, resolver = call.resolver] {
        (void)app.emit("test-event", Json{{"n", 7}});
        resolver.resolve(nullptr);
      });
    } else if (call.command == "test_query") {
      // The window and the resolver are captured by value because the thread outlives this call of
      // the handler. Each query starts off the main thread, and twenty rounds repeat the crossing.
      workers.emplace_back([window = call.webview, resolver = call.resolver] {
        Json answers;
        for (int i = 0; i < 20; ++i) {
          auto url = window.url();
          auto size = window.inner_size();
          auto position = window.outer_position();
          auto maximized = window.is_maximized();
          auto scale = window.scale_factor();
          if (!url || !size || !position || !maximized || !scale) {
            // The rejection makes the page's await throw, so test_report is not sent and the test
            // fails on the time limit.
            resolver.reject("a query failed");
            return;
          }
          // Sizes come in physical pixels and are divided by the scale: 1280 wide at scale 2 gives
          // 640, the width the window was built with.
          answers = {{"url", url->href()},
                     {"width", size->width / *scale},
                     {"height", size->height / *scale},
                     {"maximized", *maximized}};
        }
        resolver.resolve(answers);
      });
    } else {
      return false;
    }
    return true;
  };
  Outcome outcome = run(scenario);
  for (auto& worker : workers) worker.join();
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_EQ(outcome.reports.size(), 1u);
  const Json& report = outcome.reports[0];
  EXPECT_EQ(report["echo"], (Json{{"value", {1, "two"}}}));
  // The refusal must name the command. The page turned the error into a string, whereas the
  // rejection of test_fail is compared as it was caught.
  EXPECT_NE(report["refused"].get<std::string>().find("not_granted"), std::string::npos)
      << report["refused"];
  EXPECT_EQ(report["failed"], "it failed");
  EXPECT_EQ(report["event"], (Json{{"n", 7}}));
  EXPECT_EQ(report["queries"]["url"], "tolvo://localhost/plain.html");
  EXPECT_EQ(report["queries"]["width"], 640);
  EXPECT_EQ(report["queries"]["height"], 480);
  EXPECT_EQ(report["queries"]["maximized"], false);
}

TEST(GtkBackend, NavigationsGoThroughTheHookAndCancelledOnesAreNotPerformed) {
  Scenario scenario;
  scenario.page = "nav-a.html";
  // The query is not part of path(), so "/blocked.html?again" is refused as well, while the
  // differing URL tells the two refusals apart in the recorded list.
  scenario.navigation = [](const Url& url) { return url.path() != "/blocked.html"; };
  // After the refused navigation the document stays alive, so its script goes on: it waits 500 ms,
  // then moves to nav-b. Had blocked.html loaded, nav-b would not be reached and no report would
  // come.
  scenario.scripts = {on_page("/nav-a.html", R"(
location.href = '/blocked.html';
await new Promise((r) => setTimeout(r, 500));
location.href = '/nav-b.html';)"),
                      on_page("/nav-b.html", "window.__TOLVO__.core.invoke('test_report', {});")};
  // From the application too: a refused navigate leaves the page where it was.
  scenario.on_report = [](const AppHandle& app, const Json&) {
    // By now nav-b is showing, as it is the page that reports. The check waits 700 ms so that a
    // navigation wrongly let through would have time to change the URL.
    auto window = app.get_webview_window("main");
    (void)window->navigate(*Url::parse("tolvo://localhost/blocked.html?again"));
    auto* held = new AppHandle(app);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 700,
        [](gpointer data) -> gboolean {
          auto& app = *static_cast<AppHandle*>(data);
          auto url = app.get_webview_window("main")->url();
          // 0 means the page stayed on nav-b, 3 that it moved or that its URL could not be read.
          app.exit(url && url->path() == "/nav-b.html" ? 0 : 3);
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<AppHandle*>(data); });
  };
  Outcome outcome = run(scenario);
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.code, 0) << "the refused navigate changed the page";
  // Four requests reached the hook, two of them refused; the page loads below hold a start and a
  // finish for the two that were accepted.
  EXPECT_EQ(outcome.navigations,
            (std::vector<std::string>{
                "tolvo://localhost/nav-a.html", "tolvo://localhost/blocked.html",
                "tolvo://localhost/nav-b.html", "tolvo://localhost/blocked.html?again"}));
  EXPECT_EQ(outcome.page_loads,
            (std::vector<std::string>{
                "started tolvo://localhost/nav-a.html", "finished tolvo://localhost/nav-a.html",
                "started tolvo://localhost/nav-b.html", "finished tolvo://localhost/nav-b.html"}));
}

TEST(GtkBackend, SubframesGetNeitherTheBridgeNorTheTopFramesCommands) {
  // The top page and the frame share a server but use different host names, so they are different
  // origins. The frame tests what it can reach and hands the result up with postMessage; the top
  // page reports it through its own bridge.
  testing::LocalHttpServer server;
  server.route("/top.html", {200,
                             {{"Content-Type", "text/html"}},
                             "<!doctype html><iframe src=\"http://localhost:" +
                                 std::to_string(server.port()) + "/frame.html\"></iframe>"});
  // If the raw message handler is visible in the frame, the script posts to it directly with a
  // made-up key. Both that reply and an exception end up in the object sent to the parent.
  server.route("/frame.html", {200, {{"Content-Type", "text/html"}}, R"(<!doctype html><script>
(async () => {
  const out = { bridge: typeof window.__TOLVO__ };
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tolvo;
  out.handler = !!handler;
  if (handler) {
    const forged = JSON.stringify({ key: 'guess', cmd: 'test_report', args: { from: 'frame' } });
    try { out.reply = JSON.parse(await handler.postMessage(forged)); } catch (e) { out.error = String(e); }
  }
  parent.postMessage(out, '*');
})();
</script>)"});
  Outcome outcome = run({.page = server.url("/top.html"), .scripts = {R"(
addEventListener('message', (e) => window.__TOLVO__.core.invoke('test_report', { frame: e.data }));)"}});
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_EQ(outcome.reports.size(), 1u);
  const Json& frame = outcome.reports[0]["frame"];
  ASSERT_TRUE(frame.is_object()) << outcome.reports[0];
  EXPECT_EQ(frame["bridge"], "undefined");
  // Two results are accepted: the handler is missing from the frame, or it is there and refuses
  // the call because it does not come from the top-level page.
  if (frame["handler"] == true) {
    EXPECT_EQ(frame["reply"]["ok"], false) << frame;
    EXPECT_NE(frame["reply"]["value"].dump().find("top-level page"), std::string::npos) << frame;
  }
}

TEST(GtkBackend, DownloadsAskTheHookAndRefusedOnesAreCancelled) {
  TempDir downloads;
  testing::LocalHttpServer server;
  server.route("/page.html", {200, {{"Content-Type", "text/html"}}, "<!doctype html><p>page"});
  std::vector<std::string> seen;
  Scenario scenario;
  scenario.page = server.url("/page.html");
  scenario.scripts = {on_page("/page.html", R"(
for (const name of ['one.txt', 'two.txt']) {
  const link = document.createElement('a');
  link.download = name;
  link.href = URL.createObjectURL(new Blob(['hello ' + name]));
  document.body.appendChild(link);
  link.click();
  await new Promise((r) => setTimeout(r, 500));
})")};
  // The page sends no report, so this hook drives the run: it refuses one.txt, redirects two.txt
  // into the temporary folder, and ends the application when a download finishes.
  scenario.download = [&](WebviewWindow& window, DownloadEvent& event) {
    if (event.kind == DownloadEvent::Kind::Requested) {
      seen.push_back("requested " + std::string(event.url.scheme()) + " " +
                     event.destination.filename().string());
      // The request was recorded just above, so a size of 1 means the first one, one.txt.
      if (seen.size() == 1) return false;
      event.destination = downloads / "two.txt";
      return true;
    }
    seen.push_back(std::string("finished ") + (event.success ? "ok " : "failed ") +
                   event.destination.filename().string());
    window.app_handle().exit(0);
    return true;
  };
  Outcome outcome = run(scenario);
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(seen, (std::vector<std::string>{"requested blob one.txt", "requested blob two.txt",
                                            "finished ok two.txt"}));
  // Checks the redirected file's content as well as the event, since the event alone would not
  // show where the bytes went.
  EXPECT_EQ(tolvo::testing::read_file(downloads / "two.txt"), "hello two.txt");
  EXPECT_FALSE(std::filesystem::exists(downloads / "one.txt"));
}

// A real click, through the X server, in the middle of the application's window.
void click_middle_of_window() {
  // Found by the title that run gives the window.
  auto window = tolvo::testing::x11::find_window("backend test");
  auto rect = window ? tolvo::testing::x11::window_rect(*window) : std::nullopt;
  // A failed ASSERT leaves this function but not its caller, which goes on to its own checks.
  ASSERT_TRUE(rect);
  // A window at 100,50 of 640 by 480 is clicked at 420,290.
  tolvo::testing::x11::click(rect->x + rect->width / 2, rect->y + rect->height / 2);
}

TEST(GtkBackend, NewWindowRequestsReachTheHookAndOpenNothing) {
  std::vector<std::string> requested;
  Scenario scenario;
  testing::LocalHttpServer server;
  // The link is stretched over the whole viewport, so a click in the middle of the window hits it
  // wherever the window stands.
  server.route("/link.html",
               {200,
                {{"Content-Type", "text/html"}},
                R"(<!doctype html><a id="link" href="https://example.invalid/new" target="_blank"
style="position:fixed;inset:0;display:block">open</a>)"});
  scenario.page = server.url("/link.html");
  scenario.scripts = {on_page("/link.html", "window.__TOLVO__.core.invoke('test_report', {});")};
  // The report arrives after the page has loaded, when the link is there to be clicked. The loop
  // then keeps running for 1500 ms, in which the click can travel through the X server to the page
  // and on to the new-window hook.
  scenario.on_report = [](const AppHandle& app, const Json&) {
    click_middle_of_window();
    auto* held = new AppHandle(app);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 1500,
        [](gpointer data) -> gboolean {
          static_cast<AppHandle*>(data)->exit(0);
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<AppHandle*>(data); });
  };
  scenario.new_window = [&](const Url& url, const NewWindowFeatures&) {
    requested.push_back(url.href());
    return NewWindowResponse::Deny;
  };
  Outcome outcome = run(scenario);
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(requested, std::vector<std::string>{"https://example.invalid/new"});
  // The one entry is the start page: the refused link did not turn into a navigation of this
  // window.
  EXPECT_EQ(outcome.navigations, std::vector<std::string>{server.url("/link.html")})
      << "the link must not load in the window itself";
}

// Who waits for a dialog, from a thread of its own, is answered "declined" when
// the application ends with the dialog still open.
TEST(GtkBackend, ADialogLeftOpenAtTheEndReleasesItsCaller) {
  std::promise<bool> answered;
  std::future<bool> answer = answered.get_future();
  std::thread caller;
  Scenario scenario;
  scenario.scripts = {on_page("/plain.html", "window.__TOLVO__.core.invoke('test_report', {});")};
  scenario.on_report = [&](const AppHandle& app, const Json&) {
    // show_message blocks until it is answered, so it needs a thread of its own. The handle is
    // copied, while the promise is used by reference and outlives the thread's wait.
    caller = std::thread([&, app] {
      answered.set_value(Dialogs(app).show_message({"Left open", "Go on?"}));
    });
    auto* held = new AppHandle(app);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer data) -> gboolean {
          // Looks again every 100 ms until the X server shows the dialog, so that the exit surely
          // comes while it is open.
          if (!tolvo::testing::x11::find_window("Left open")) return G_SOURCE_CONTINUE;
          static_cast<AppHandle*>(data)->exit(0);
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<AppHandle*>(data); });
  };
  bool released = false;
  scenario.after_run = [&] {
    // The wait has a bound, so a caller that is not released fails the test instead of hanging it.
    // A released thread is joined here, before the application object goes away.
    released = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (released) {
      caller.join();
    } else {
      caller.detach();  // it waits for good
    }
  };
  Outcome outcome = run(scenario);
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_TRUE(released) << "the dialog's caller still waits";
  // false is the "declined" answer.
  EXPECT_FALSE(answer.get());
}

// Dialogs belong to no window and are not modal: while one is open the page
// can still be clicked and answered, and more dialogs open beside it, as the
// page's Install update beside the start-up question, or a second workspace
// choice beside the first one's picker.
TEST(GtkBackend, DialogsHaveNoOwnerAndLeaveTheWindowUsable) {
  namespace x11 = tolvo::testing::x11;
  // The index is the dialog number used throughout: 0 is opened when the page has loaded, 1 to 3
  // by the page's clicks. Numbers below 2 are questions, the others folder pickers.
  const std::vector<std::string> titles = {"First question", "Second question", "First picker",
                                           "Second picker"};
  std::vector<std::thread> callers;  // each waits for its dialog until the application ends
  std::thread user;
  std::vector<int> answered;  // the page's commands, answered while the dialogs were open
  // The count of answers, kept apart from the vector because the user thread reads it while the
  // main loop is still adding to that vector.
  std::atomic<std::size_t> answers{0};
  std::vector<std::string> failures;
  auto open = [&](const AppHandle& app, std::size_t n) {
    // The title and kind are worked out here and captured by value, so the thread does not depend
    // on this call's arguments.
    callers.emplace_back([app, title = titles[n], question = n < 2] {
      Dialogs dialogs(app);
      if (question) {
        (void)dialogs.show_message({title, "Go on?", MessageDialogKind::Info, "Yes", "No"});
      } else {
        (void)dialogs.pick_folder(title);
      }
    });
  };
  Scenario scenario;
  // Without a window manager the dialogs open at the screen's corner; the
  // window keeps out of their way.
  scenario.after_setup = [](const AppHandle& app) {
    (void)app.get_webview_window("main")->set_position({1200, 700});
  };
  // A transparent layer covers the page, so a click anywhere in it counts. Click n opens dialog n,
  // then makes a round trip through test_echo and reports n; that report shows that the bridge
  // still answers with the dialogs open.
  scenario.scripts = {on_page("/plain.html", R"(
const area = document.createElement('div');
area.style.cssText = 'position:fixed;inset:0';
document.body.appendChild(area);
let clicks = 0;
area.addEventListener('click', async () => {
  const n = ++clicks;
  await window.__TOLVO__.core.invoke('test_dialog', { n });
  await window.__TOLVO__.core.invoke('test_report', await window.__TOLVO__.core.invoke('test_echo', { n }));
});
await window.__TOLVO__.core.invoke('test_report', { loaded: true });)")};
  scenario.command = [&](Invoke& call) {
    if (call.command == "test_echo") {
      call.resolver.resolve(call.args);
    } else if (call.command == "test_dialog") {
      open(call.app, call.args["n"].get<std::size_t>());
      // Answered at once and not when the dialog closes, otherwise the page would wait for a
      // dialog that nobody answers.
      call.resolver.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  };
  scenario.on_report = [&](const AppHandle& app, const Json& report) {
    // The reports after the first carry a click number; the first one starts the scenario below.
    if (!report.contains("loaded")) {
      answered.push_back(report["n"].get<int>());
      answers = answered.size();
      return;
    }
    open(app, 0);
    // The user, clicking the window each time a dialog has appeared.
    user = std::thread([&, app] {
      auto appeared = [](const std::string& title) {
        // Up to 100 tries 100 ms apart, so about ten seconds for a dialog.
        for (int i = 0; i < 100; ++i) {
          if (x11::find_window(title)) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
      };
      for (std::size_t n = 0; n < titles.size(); ++n) {
        if (!appeared(titles[n])) {
          failures.push_back(titles[n] + " did not appear");
          break;
        }
        // Each click opens the next dialog, so four dialogs take three clicks and the last one
        // gets none.
        if (n + 1 == titles.size()) break;
        // Away from where the dialogs may sit.
        auto rect = x11::window_rect(*x11::find_window("backend test"));
        // Ten pixels in from the bottom right corner: a window at 1200,700 of 640 by 480 is
        // clicked at 1830,1170.
        x11::click(rect->x + rect->width - 10, rect->y + rect->height - 10);
      }
      // Read while the dialogs are still open, as the properties vanish with the windows. A title
      // that is not found is passed over; the loop above has already noted the failure.
      for (const auto& title : titles) {
        if (auto window = x11::find_window(title)) {
          if (x11::transient_for(*window)) failures.push_back(title + " has an owner window");
          if (x11::is_modal(*window)) failures.push_back(title + " is modal");
        }
      }
      // Waits for three answers, one fewer than the dialogs, since the first dialog was not opened
      // by a click.
      for (int i = 0; i < 100 && answers < titles.size() - 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Ending the application releases the threads blocked in the dialogs, which the joins after
      // run rely on.
      app.exit(0);
    });
  };
  Outcome outcome = run(scenario, std::chrono::seconds(40));
  // The thread does not exist if the page never loaded. Joining it first also makes failures ready
  // to be read.
  if (user.joinable()) user.join();
  for (auto& caller : callers) caller.join();
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(answered, (std::vector<int>{1, 2, 3}));
}

TEST(GtkBackend, ClosingTheLastWindowEndsTheApplication) {
  Scenario scenario;
  scenario.scripts = {on_page("/plain.html", "window.__TOLVO__.core.invoke('test_report', {});")};
  scenario.on_report = [](const AppHandle& app, const Json&) {
    (void)app.get_webview_window("main")->close();
  };
  Outcome outcome = run(scenario);
  // Nothing here calls exit, so 0 comes from the window's closing; a run stopped by the limit
  // would give 124.
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.run_events,
            (std::vector<std::string>{"ready", "main close-requested", "main destroyed",
                                      "exit-requested", "exit"}));
}

TEST(GtkBackend, TerminationSignalsRunTheExitHandling) {
  // Each signal gets a new application in the same process, one after another.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    Scenario scenario;
    scenario.scripts = {on_page("/plain.html", "window.__TOLVO__.core.invoke('test_report', {});")};
    // The signal goes to the test process itself, and the default action of these three would kill
    // it, so getting past run at all shows that the backend caught it.
    scenario.on_report = [signal](const AppHandle&, const Json&) { kill(getpid(), signal); };
    Outcome outcome = run(scenario);
    EXPECT_EQ(outcome.code, 0) << signal;
    // No window events are listed: the signal leads straight to the exit request without a close
    // request for the window.
    EXPECT_EQ(outcome.run_events, (std::vector<std::string>{"ready", "exit-requested", "exit"}))
        << signal;
  }
}

TEST(GtkBackend, AfterTheLoopEndsPostingFailsAndQueriesDoNotWait) {
  std::optional<AppHandle> kept;
  Scenario scenario;
  scenario.after_setup = [&](const AppHandle& app) {
    // The copy outlives run, which gives the checks below a handle whose application has ended.
    kept = app;
    app.exit(0);
  };
  run(scenario);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->run_on_main_thread([] {}));
  std::expected<Url, std::string> url = std::unexpected("not asked");
  // The query runs on another thread, the case in which it would have to wait for the main loop.
  // The join returns once the query does, so a query that waited for good would hang here.
  std::thread([&] { url = WebviewWindow(kept->core(), "main").url(); }).join();
  EXPECT_FALSE(url);
}

TEST(GtkBackend, ASecondLaunchHandsItsArgumentsToTheFirstAndExitsZero) {
  TempDir cwd;
  std::optional<tolvo::testing::ProcessResult> second;
  std::vector<std::string> args;
  std::string got_cwd;
  std::thread launcher;
  Scenario scenario;
  // Hearing from the second launch is what ends the first application; without it the run would
  // reach its limit.
  scenario.second_instance = [&](const AppHandle& app, std::vector<std::string> a, std::string c) {
    args = std::move(a);
    got_cwd = std::move(c);
    app.exit(0);
  };
  scenario.after_setup = [&](const AppHandle&) {
    launcher = std::thread([&] {
      // Blocks until the second process ends, so it must stay off the main thread, whose loop has
      // to receive the arguments. exec replaces the shell, so the exit code is the program's own,
      // and the quoted 'two words' tests that an argument with a space stays whole.
      second = tolvo::testing::run_process(
          {"/bin/sh", "-c",
           "cd '" + cwd.path().string() +
               "' && exec '" TOLVO_BINARY_DIR "/src/tolvo-code-desktop' one 'two words'"},
          {}, std::chrono::seconds(60));
    });
  };
  Outcome outcome = run(scenario);
  // Joined before second is read, as the launcher thread writes it.
  launcher.join();
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0) << second->err;
  // The program's own name is not among the arguments handed over.
  EXPECT_EQ(args, (std::vector<std::string>{"one", "two words"}));
  EXPECT_EQ(got_cwd, cwd.path().string());
}

}  // namespace
}  // namespace tolvo::platform

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The user's folders, the instance guard's included, live in a fresh home.
  static tolvo::testing::TempDir home;
  for (const auto& [name, sub] :
       std::vector<std::pair<const char*, const char*>>{{"HOME", ""},
                                                        {"XDG_CONFIG_HOME", "/.config"},
                                                        {"XDG_DATA_HOME", "/.local/share"},
                                                        {"XDG_CACHE_HOME", "/.cache"},
                                                        {"XDG_STATE_HOME", "/.local/state"},
                                                        {"XDG_RUNTIME_DIR", "/run"}}) {
    // HOME gets the folder itself and the others a subfolder, such as "/.config" below it. The
    // folders are created first, and the 1 passed to setenv replaces values inherited from the
    // user's session.
    std::string value = home.path().string() + sub;
    std::filesystem::create_directories(value);
    setenv(name, value.c_str(), 1);
  }
  // The XDG rules require a runtime directory that its owner alone can access.
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  return RUN_ALL_TESTS();
}
