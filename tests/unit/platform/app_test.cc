/*
 * Runs the application layer on the headless backend, where a test plays the page: it invokes
 * commands, loads URLs and reads back events and window operations. Most tests go through the
 * fixture, whose start() builds the application and runs its loop beside the test thread, so they
 * show what a caller on another thread sees. Work meant for the main thread goes through
 * on_loop(). Tests of failing setup, restarting and failing builds make their own application,
 * because they need another setup or end the process.
 */
#include "platform/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/headless/headless_backend.h"
#include "support/headless_loop.h"

namespace tolvo::platform {
namespace {

// A small application: one window "main" on the asset origin, a command
// handler that records what reached it, and a permission table that admits
// "allowed" and the framework's listen command from the asset origin only.
class HeadlessApp : public ::testing::Test {
 protected:
  // Builds the context, lets the test change it and starts the loop. It has to come before any use
  // of backend_, which is set last. A failed ASSERT in here leaves only this function, not the
  // test that called it.
  void start(std::function<void(ApplicationContext&)> adjust = {}) {
    ApplicationContext context;
    context.config.identifier = "com.tolvo.code.test";
    // Valid for the window "main" on local pages, without a URL pattern or a scope. Each command
    // below gets its own copy.
    ResolvedGrant local{ExecutionContext::Local, std::nullopt, {"main"}, {}, std::nullopt};
    context.authority.allowed_commands["allowed"] = {local};
    context.authority.allowed_commands["unhandled"] = {local};
    context.authority.allowed_commands["dropped"] = {local};
    context.authority.allowed_commands["bytes"] = {local};
    context.authority.allowed_commands["event.listen"] = {local};
    context.authority.allowed_commands["event.unlisten"] = {local};
    if (adjust) adjust(context);
    auto builder =
        AppBuilder()
            .invoke_handler([this](Invoke& call) {
              // Recorded before any branch, so handled_ lists the calls that passed the permission
              // check, whether or not they were answered well.
              handled_.push_back(call.command);
              // The task holds a copy of the call and throws without using its resolver. Returning
              // true claims the command, so the caller still has to get an answer from elsewhere.
              if (call.command == "dropped") {
                // The task fails before it answers.
                call.app.tasks()
                    .spawn([call]() mutable -> void { throw std::runtime_error("lost"); })
                    .detach();
                return true;
              }
              if (call.command == "bytes") {
                call.resolver.reject(std::string("no such file: a\xff"));
                return true;
              }
              // Returning false tells the framework that there is no such command, which the
              // caller sees as "not found".
              if (call.command != "allowed") return false;
              call.resolver.resolve(Json{{"echo", call.args}});
              return true;
            })
            .setup([](const AppHandle& app) -> std::expected<void, std::string> {
              // A window that cannot be built fails the setup with its own error text.
              auto window = WebviewWindowBuilder(app, "main", "index.html").build();
              if (!window) return std::unexpected(window.error());
              return {};
            });
    auto built = loop_.build(std::move(builder), std::move(context));
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(loop_.run([this](const AppHandle& app, const RunEvent& event) {
      if (event.kind == RunEvent::Kind::ExitRequested) {
        // Counted before the second exit is asked for, so a repeated request would show up as a
        // count of 2.
        exit_requests_++;
        if (exit_again_) app.exit(3);
      }
    }));
    // Borrowed from loop_, which must outlive each use of it.
    backend_ = &loop_.backend();
  }

  testing::HeadlessLoop loop_;
  HeadlessBackend* backend_ = nullptr;
  std::atomic<int> exit_requests_ = 0;
  bool exit_again_ = false;           // the exit handler asks to exit once more
  std::vector<std::string> handled_;  // written on the loop thread, read after a call returns
};

TEST_F(HeadlessApp, CallsReachTheHandlerOnlyWhenAllowed) {
  start();
  auto ok = backend_->invoke("main", "allowed", Json{{"x", 1}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value.dump(), R"({"echo":{"x":1}})");

  // "secret" has no grant and is refused before the handler; "unhandled" has one and is turned
  // down by the handler. The two error texts differ, and handled_ below contains only the second
  // name.
  auto refused = backend_->invoke("main", "secret");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "command secret not allowed");

  auto unknown = backend_->invoke("main", "unhandled");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "command unhandled not found");

  EXPECT_EQ(handled_, (std::vector<std::string>{"allowed", "unhandled"}));
}

TEST_F(HeadlessApp, EveryCallIsAnsweredEvenWhenItsTaskFailsOrItsTextIsNotUtf8) {
  start();
  auto dropped = backend_->invoke("main", "dropped", Json::object(), std::chrono::seconds(10));
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.value, "the command ended without an answer");
  auto bytes = backend_->invoke("main", "bytes");
  EXPECT_FALSE(bytes.ok);
  // The byte 0xFF can never occur in UTF-8. It is replaced by U+FFFD, which is EF BF BD, and the
  // rest of the text is kept.
  EXPECT_EQ(bytes.value, "no such file: a\xEF\xBF\xBD");
}

TEST_F(HeadlessApp, PagesOutsideTheGrantAreRefused) {
  start();
  // The window keeps its name and only its page changes, so the refusal comes from the page's
  // origin. The empty handled_ shows that the handler was not reached.
  backend_->load("main", *Url::parse("http://127.0.0.1:4000/"));
  auto refused = backend_->invoke("main", "allowed");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(handled_.empty());
}

TEST_F(HeadlessApp, EventsReachListenersAndOnlyGrantedPages) {
  start();
  auto app = loop_.handle();
  // Atomic because the test cannot take for granted which thread writes it; that is what the check
  // after emit() finds out.
  std::atomic<std::thread::id> listener_thread{};
  std::string payload;
  app.listen("ping", [&](const Event& event) {
    listener_thread = std::this_thread::get_id();
    payload = event.payload;
  });
  ASSERT_TRUE(backend_->page_listen("main", "ping").ok);

  ASSERT_TRUE(app.emit("ping", "hello"));
  EXPECT_EQ(listener_thread.load(), std::this_thread::get_id());  // inline, on the emitter
  // A payload is JSON text, so a string arrives with its quotes.
  EXPECT_EQ(payload, "\"hello\"");
  // The page's events are read only after sync(), whereas the listener has already run when emit()
  // returns.
  backend_->sync();
  auto delivered = backend_->page_events("main");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].event, "ping");
  EXPECT_EQ(delivered[0].payload, "\"hello\"");

  // A new page starts without listeners, and a remote page may not listen.
  backend_->load("main", *Url::parse("http://127.0.0.1:4000/"));
  EXPECT_FALSE(backend_->page_listen("main", "ping").ok);
  ASSERT_TRUE(app.emit("ping", "again"));
  backend_->sync();
  // Still the one event from before: "again" did not reach the new page, and what was recorded
  // earlier survives the load.
  EXPECT_EQ(backend_->page_events("main").size(), 1u);
}

TEST_F(HeadlessApp, AListenerThatThrowsDoesNotStopTheOthers) {
  start();
  auto app = loop_.handle();
  int reached = 0;
  // Registered ahead of the counting listener. Its exception must neither escape from emit() nor
  // turn the result into a failure.
  app.listen("ping", [](const Event&) { throw std::runtime_error("listener fault"); });
  app.listen("ping", [&](const Event&) { ++reached; });
  EXPECT_TRUE(app.emit("ping", 1));
  EXPECT_EQ(reached, 1);
}

TEST_F(HeadlessApp, QueriesFromOtherThreadsWaitForTheMainThread) {
  start();
  auto window = loop_.handle().get_webview_window("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->set_size({1000, 700}));  // posted
  auto size = window->inner_size();            // answered after the request ran
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (PhysicalSize{1000, 700}));
  EXPECT_FALSE(loop_.handle().get_webview_window("other"));
}

// On the main thread a window call runs at once and reports its own result;
// from another thread a request only posts, and nothing waits once the loop
// has ended.
TEST_F(HeadlessApp, WindowCallsRunAtOnceOnTheMainThreadAndArePostedFromOthers) {
  start();
  auto window = *loop_.handle().get_webview_window("main");
  // A window object can be made for a name that no window has. The mistake shows only when a call
  // is carried out.
  WebviewWindow gone(loop_.handle().core(), "gone");
  backend_->on_loop([&] {
    EXPECT_EQ(gone.show().error(), "the window gone does not exist");
    // The failure is set up for the next Show alone. The call on the missing window came earlier
    // and so could not use it up.
    backend_->fail_next(HeadlessOp::Show, "refused");
    EXPECT_EQ(window.show().error(), "refused");
    EXPECT_EQ(gone.url().error(), "the window gone does not exist");
  });

  backend_->fail_next(HeadlessOp::Show, "refused");
  // From this thread success means only that the request was posted. The refusal set up above is
  // met later on the loop, where nobody hears of it, and the same holds for the missing window.
  EXPECT_TRUE(window.show());
  EXPECT_TRUE(gone.show());
  // A query needs its answer from the loop, so unlike show() it can report the missing window
  // here.
  EXPECT_EQ(gone.url().error(), "the window gone does not exist");
  backend_->fail_next(HeadlessOp::CurrentUrl, "no page");
  EXPECT_EQ(window.url().error(), "no page");

  loop_.stop();
  // With no loop left to take it, even a request that is merely posted now reports an error.
  EXPECT_EQ(window.show().error(), "the event loop is no longer running");
  EXPECT_EQ(window.url().error(), "the event loop is no longer running");
  EXPECT_FALSE(loop_.handle().get_webview_window("main"));
}

// An operation asked to fail fails once and changes nothing; done again it
// goes through, and the window's log names it as the failure was asked for.
TEST_F(HeadlessApp, TheHeadlessBackendFailsAndLogsAnOperationByOneName) {
  start();
  using Call = std::function<std::expected<void, std::string>(HeadlessBackend&)>;
  const std::vector<std::pair<HeadlessOp, Call>> cases = {
      {HeadlessOp::SetInnerSize, [](auto& b) { return b.set_inner_size("main", {640, 480}); }},
      {HeadlessOp::SetOuterPosition, [](auto& b) { return b.set_outer_position("main", {5, 6}); }},
      {HeadlessOp::Center, [](auto& b) { return b.center("main"); }},
      {HeadlessOp::Maximize, [](auto& b) { return b.maximize("main"); }},
      {HeadlessOp::Unminimize, [](auto& b) { return b.unminimize("main"); }},
      {HeadlessOp::Show, [](auto& b) { return b.show("main"); }},
      {HeadlessOp::SetFocus, [](auto& b) { return b.set_focus("main"); }},
      {HeadlessOp::StartDragging, [](auto& b) { return b.start_dragging("main"); }},
      {HeadlessOp::SetZoom, [](auto& b) { return b.set_zoom("main", 1.5); }},
      // Last: done, it would end the application with its only window.
      {HeadlessOp::Close, [](auto& b) { return b.close("main"); }},
  };
  for (const auto& [operation, call] : cases) {
    SCOPED_TRACE(operation_name(operation));
    // A copy of the log, taken to be compared after the refused attempt and again after the one
    // that succeeds.
    auto before = backend_->window("main")->operations;
    backend_->fail_next(operation, "refused");
    std::expected<void, std::string> result;
    backend_->on_loop([&, &call = call] { result = call(*backend_); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "refused");
    // Matters most for Close: a refused close must leave the window in place.
    ASSERT_TRUE(backend_->window("main"));
    EXPECT_EQ(backend_->window("main")->operations, before);
    if (operation == HeadlessOp::Close) break;

    // The same call without a new fail_next(), which shows that the earlier failure was used up by
    // one attempt.
    backend_->on_loop([&, &call = call] { result = call(*backend_); });
    ASSERT_TRUE(result) << result.error();
    auto after = backend_->window("main")->operations;
    // One entry more, no matter which operation it was. Only its beginning is compared, so an
    // entry may go on after the name.
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(after.back().starts_with(operation_name(operation))) << after.back();
  }
}

TEST_F(HeadlessApp, ManagedStateIsOnePerType) {
  start();
  auto app = loop_.handle();
  // An absent type gives a null pointer here and an exception from state(), so a caller chooses
  // how to deal with it.
  EXPECT_EQ(app.try_state<int>(), nullptr);
  EXPECT_THROW(app.state<int>(), StateNotManaged);
  EXPECT_TRUE(app.manage(std::make_shared<int>(7)));
  // The second value of the same type is refused and the first stays, which is why 7 is read back.
  EXPECT_FALSE(app.manage(std::make_shared<int>(8)));
  EXPECT_EQ(app.state<int>(), 7);
}

TEST_F(HeadlessApp, RestartRunsTheExitHandlingAndEndsTheLoop) {
  start();
  loop_.handle().restart();
  // The loop ends on its own thread, so its results are read only after waiting for it.
  loop_.wait();
  EXPECT_TRUE(loop_.restart_requested());
  EXPECT_EQ(exit_requests_.load(), 1);
  // A missing exit code becomes -1 and fails the comparison, instead of being read from an empty
  // optional.
  EXPECT_EQ(loop_.exit_code().value_or(-1), 0);
  // Once the loop has ended, queries fail instead of waiting forever.
  WebviewWindow stale(loop_.handle().core(), "main");
  EXPECT_FALSE(stale.inner_size());
}

TEST_F(HeadlessApp, AnExitAskedForWhileExitingIsTheSameExit) {
  // Set before start(), because the exit handler reads it on the loop thread.
  exit_again_ = true;
  start();
  // exit(5) raises the request, and its handler calls exit(3). That second call must neither raise
  // another request nor replace the code, so the count stays 1 and the code 5.
  loop_.handle().exit(5);
  loop_.wait();
  EXPECT_EQ(exit_requests_.load(), 1);
  EXPECT_EQ(loop_.exit_code().value_or(-1), 5);
}

TEST_F(HeadlessApp, SetupFailureEndsWithExitCode101) {
  ApplicationContext context;
  auto backend = std::make_unique<HeadlessBackend>();
  // Built without the fixture, whose setup succeeds. The build itself goes well here too, since
  // setup runs only once the loop is started.
  auto app = AppBuilder()
                 .setup([](const AppHandle&) -> std::expected<void, std::string> {
                   return std::unexpected("no settings");
                 })
                 .build(std::move(backend), std::move(context));
  ASSERT_TRUE(app);
  int events = 0;
  // Returns the exit code to the caller, so the test process lives on and can check it.
  int code = app->run_until_exit([&](const AppHandle&, const RunEvent&) { ++events; });
  EXPECT_EQ(code, 101);
  EXPECT_EQ(events, 0);  // no run event reaches the application after a failed setup
}

// An update renames the new program over the installed one; the restart must
// start that file, not the running (replaced) image.
TEST(AppRestart, StartsTheInstalledProgram) {
  // In this style the child starts the test binary anew instead of going on from a bare fork,
  // which would be unreliable when other threads are running. The lines before EXPECT_EXIT
  // therefore run in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto program = std::filesystem::path(::testing::TempDir()) / "tolvo-restart-target.sh";
  // The temporary stream is closed at the end of this statement. Linux refuses to execute a file
  // that is still open for writing.
  std::ofstream(program) << "#!/bin/sh\nexit 7\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // The exit code tells the outcomes apart: 7 comes from the script, 2 from a failed build and 3
  // from this test binary being started again. The last works because the environment variable set
  // before the restart is passed on to the new program.
  EXPECT_EXIT(
      {
        // The running image started again must not restart once more.
        if (std::getenv("TOLVO_RESTART_TEST")) std::_Exit(3);
        setenv("TOLVO_RESTART_TEST", "1", 1);
        auto backend = std::make_unique<HeadlessBackend>();
        backend->set_executable_path(program);
        auto app = AppBuilder()
                       .setup([](const AppHandle& app) -> std::expected<void, std::string> {
                         app.restart();
                         return {};
                       })
                       .build(std::move(backend), ApplicationContext{});
        if (!app) std::_Exit(2);
        app->run([](const AppHandle&, const RunEvent&) {});
      },
      ::testing::ExitedWithCode(7), "");
  std::filesystem::remove(program);
}

TEST(AppBuilder, BuildFailsWhenTheBackendCannotStart) {
  auto backend = std::make_unique<HeadlessBackend>();
  // Set up before build(), which takes over the backend and is the call that has to report the
  // error.
  backend->fail_next(HeadlessOp::Init, "no display");
  auto app = AppBuilder().build(std::move(backend), ApplicationContext{});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "no display");
}

TEST(FilePath, ConvertsLocalFileUrls) {
  struct Case {
    const char* url;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"file:///home/ada/work", "/home/ada/work"},
      {"file://localhost/tmp/a%20b", "/tmp/a b"},
      {"file://server/share", nullptr},
      {"https://example.com/x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // An empty host and localhost both mean this machine, and %20 is decoded to a space. Another
    // host or another scheme gives an error instead of a path that would point to something else.
    auto path = FilePath{*Url::parse(c.url)}.to_local_path();
    if (c.path) {
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(path->string(), c.path);
    } else {
      EXPECT_FALSE(path);
    }
  }
  // A value that already holds a path comes back as it is, without any URL handling.
  EXPECT_EQ(FilePath{std::filesystem::path("/x")}.to_local_path()->string(), "/x");
}

}  // namespace
}  // namespace tolvo::platform
