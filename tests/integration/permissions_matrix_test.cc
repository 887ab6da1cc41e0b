// Every command a page can call, from every kind of page, through the
// framework's dispatch with the application's real permission tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "context/application_context.h"
#include "platform/app.h"
#include "platform/headless/headless_backend.h"
#include "support/headless_loop.h"

namespace tolvo::platform {
namespace {

// The application context of the shell with an invoke handler that records
// what reaches it, the opener plugin, and two windows: "main" and "other".
class PermissionMatrix : public ::testing::Test {
 protected:
  // Leaves both windows on index.html with the loop running. A test that loads nothing else thus
  // calls from the shell's own page.
  void SetUp() override {
    auto builder = AppBuilder()
                       .plugin_opener(OpenerOptions{.link_click_script = true})
                       .invoke_handler([this](Invoke& call) {
                         {
                           // Held just for the push and released before the call is resolved, so
                           // the answer is never sent under the lock.
                           std::lock_guard lock(mutex_);
                           reached_.push_back(call.command);
                         }
                         // Answers at once without doing the command's work, so a granted command
                         // comes back as ok and nothing is really installed or restarted.
                         call.resolver.resolve(nullptr);
                         return true;
                       })
                       .setup([](const AppHandle& app) -> std::expected<void, std::string> {
                         // Both windows open the same page, so where the matrix treats them
                         // differently, the label alone decides.
                         for (const char* label : {"main", "other"}) {
                           auto built = WebviewWindowBuilder(app, label, "index.html").build();
                           if (!built) return std::unexpected(built.error());
                         }
                         return {};
                       });
    auto built =
        loop_.build(std::move(builder), context::generate_context(context::bootstrap_assets()));
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(loop_.run());
    backend_ = &loop_.backend();
  }

  // Gives a copy made under the lock, so tests can compare it while the handler may still add to
  // the original.
  std::vector<std::string> reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  // Counts from the start of the test, not since the last command, so callers compare the values
  // before and after.
  std::size_t drags(const std::string& label) {
    auto ops = backend_->window(label)->operations;
    return std::count(ops.begin(), ops.end(), "start_dragging");
  }
  // Whether a page listener of `label` receives an event emitted now.
  std::size_t page_events(const std::string& label) { return backend_->page_events(label).size(); }

  testing::HeadlessLoop loop_;
  // Points into `loop_`, which owns the backend; null until the end of SetUp.
  HeadlessBackend* backend_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> reached_;
};

// What a page may call: the commands of the shell's own page, those of the web shell the runtime
// serves, or nothing.
enum class Grant { Own, WebShell, None };

struct Page {
  const char* label;
  const char* url;
  Grant grant;
};

constexpr Page kPages[] = {
    {"main", "tolvo://localhost/", Grant::Own},
    {"main", "tolvo://localhost/index.html?x=1#y", Grant::Own},
    {"main", "http://127.0.0.1:5173/", Grant::WebShell},
    {"main", "http://127.0.0.1:40999/workspace/?a=1#token=abc", Grant::WebShell},
    {"main", "http://localhost:5173/", Grant::None},
    {"main", "https://127.0.0.1:5173/", Grant::None},
    {"main", "http://192.168.1.20:5173/", Grant::None},
    {"main", "https://example.com/", Grant::None},
    {"main", "http://[::1]:5173/", Grant::None},
    // Not this backend's asset origin, nor a host the framework serves here.
    {"main", "http://tolvo.localhost:5173/", Grant::None},
    {"main", "tolvo://LocalHost/", Grant::None},
    {"main", "about:blank", Grant::None},
    {"other", "tolvo://localhost/", Grant::None},
    {"other", "http://127.0.0.1:5173/", Grant::None},
};

// The two flags are independent: neither kind of page has all that the other has, as
// opener.open_url is for the web shell alone.
struct Command {
  const char* name;
  Json args;
  bool own;
  bool web_shell;
};

// A name with a dot belongs to the framework or a plugin and one without to the shell; the matrix
// test tells them apart by that. A new command needs a row here to be covered.
const Command kCommands[] = {
    {"bootstrap_state", Json::object(), true, false},
    {"change_zoom", Json{{"action", "in"}}, true, true},
    {"choose_workspace", Json::object(), true, false},
    {"install_update", Json::object(), true, false},
    {"open_logs", Json::object(), true, false},
    {"restart_runtime", Json::object(), true, false},
    {"event.listen", Json{{"event", "runtime-ready"}, {"handler", 7u}}, true, false},
    {"event.unlisten", Json{{"event", "runtime-ready"}, {"handler", 7u}}, true, false},
    {"window.start_dragging", Json::object(), true, true},
    {"opener.open_url", Json{{"url", "https://example.com/docs"}}, false, true},
};

// The conditional binds last, so all after the colon is one condition. For change_zoom this gives
// true for Own and WebShell; for Grant::None the result is false for each command.
bool expected(const Command& command, Grant grant) {
  return grant == Grant::Own ? command.own : grant == Grant::WebShell && command.web_shell;
}

TEST_F(PermissionMatrix, EachCommandFromEachPage) {
  for (const Page& page : kPages) {
    // The grant goes by where the window is now, so the page is loaded before its commands are
    // tried.
    ASSERT_TRUE(backend_->load(page.label, *Url::parse(page.url)));
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(command.name) + " from " + page.label + " at " + page.url);
      bool granted = expected(command, page.grant);
      // The records grow over the whole matrix, so each command is judged by what it adds to them.
      std::size_t reached_before = reached().size();
      std::size_t drags_before = drags(page.label);
      std::size_t opened_before = backend_->opened().size();
      std::size_t events_before = page_events(page.label);

      auto outcome = backend_->invoke(page.label, command.name, command.args);
      EXPECT_EQ(outcome.ok, granted) << outcome.value.dump();
      // A refusal must be the permission check's own, naming the command; another error would mean
      // that the call got past the check.
      if (!granted) {
        ASSERT_TRUE(outcome.value.is_string());
        std::string refusal = outcome.value.get<std::string>();
        EXPECT_NE(refusal.find(command.name), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("not allowed"), std::string::npos) << refusal;
      }

      // Only the shell's own commands go to the invoke handler; the framework's
      // show their effect instead.
      bool shell_command = std::string_view(command.name).find('.') == std::string_view::npos;
      auto now = reached();
      // Also catches a refused command that reached the handler anyway, and a framework command
      // handed on to it.
      EXPECT_EQ(now.size() - reached_before, shell_command && granted ? 1u : 0u);
      if (shell_command && granted) {
        EXPECT_EQ(now.back(), command.name);
      }
      // Checked after each command, not just after its own, so a refused call or an unrelated one
      // that starts a drag or opens a URL fails too.
      EXPECT_EQ(drags(page.label) - drags_before,
                command.name == std::string_view("window.start_dragging") && granted ? 1u : 0u);
      EXPECT_EQ(backend_->opened().size() - opened_before,
                command.name == std::string_view("opener.open_url") && granted ? 1u : 0u);
      if (command.name == std::string_view("event.listen")) {
        // Listening shows no effect until something is emitted: a granted page then gets exactly
        // one event, a refused one none.
        ASSERT_TRUE(loop_.handle().emit("runtime-ready", "workspace"));
        backend_->sync();
        EXPECT_EQ(page_events(page.label) - events_before, granted ? 1u : 0u);
      }
    }
  }
}

// Uses the two kinds of page that do have grants, so the refusal is due to the command and not to
// the page.
TEST_F(PermissionMatrix, UnknownCommandsAreRefusedForEveryPage) {
  for (const char* page : {"tolvo://localhost/", "http://127.0.0.1:5173/"}) {
    ASSERT_TRUE(backend_->load("main", *Url::parse(page)));
    for (const char* command :
         {"dialog.message", "updater.check", "window.close", "opener.open_path", "eval"}) {
      auto outcome = backend_->invoke("main", command);
      EXPECT_FALSE(outcome.ok) << command << " from " << page;
      EXPECT_EQ(outcome.value, std::string("command ") + command + " not allowed");
    }
  }
  // Covers both pages at once: none of the refused calls got as far as the invoke handler.
  EXPECT_TRUE(reached().empty());
}

TEST_F(PermissionMatrix, TheWebShellOpensOnlyHttpHttpsAndMailto) {
  // The web shell's page has the permission for the command, so what is refused below is refused
  // for its URL.
  ASSERT_TRUE(backend_->load("main", *Url::parse("http://127.0.0.1:5173/")));
  struct Case {
    const char* url;
    const char* opened;  // nullptr: refused by the scope
  } cases[] = {
      {"http://example.com/a", "http://example.com/a"},
      {"https://example.com/b?c=1#d", "https://example.com/b?c=1#d"},
      {"mailto:someone@example.com?subject=Hi", "mailto:someone@example.com?subject=Hi"},
      // Judged and opened as the URL it is, however the page spelled it.
      {"HTTPS://Example.COM/x y", "https://example.com/x%20y"},
      {"https://münchen.de/karte", "https://xn--mnchen-3ya.de/karte"},
      {"tel:+4912345", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://example.com/", nullptr},
      {"data:text/html,<script>1</script>", nullptr},
      {"tolvo://localhost/", nullptr},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    auto outcome = backend_->invoke("main", "opener.open_url", Json{{"url", c.url}});
    EXPECT_EQ(outcome.ok, c.opened != nullptr) << c.url << ": " << outcome.value.dump();
    if (c.opened) {
      want.push_back(c.opened);
    } else {
      // The scope's refusal, not the permission check's.
      EXPECT_NE(outcome.value, "command opener.open_url not allowed");
    }
  }
  // Equal as a whole, so a refused URL that was opened after all would show up as an additional
  // entry.
  EXPECT_EQ(backend_->opened(), want);

  auto unparsable = backend_->invoke("main", "opener.open_url", Json{{"url", "http://"}});
  EXPECT_FALSE(unparsable.ok);
  auto missing = backend_->invoke("main", "opener.open_url");
  EXPECT_FALSE(missing.ok);
  // Makes the next opening fail in the backend, to show that its error text reaches the page
  // unchanged.
  backend_->fail_next(HeadlessOp::Open, "no handler for https");
  auto failed = backend_->invoke("main", "opener.open_url", Json{{"url", "https://example.org/"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no handler for https");
  // The three failed calls since the last comparison have added nothing.
  EXPECT_EQ(backend_->opened(), want);
}

// Loads no page, so the calls come from index.html as SetUp left it. The scope would allow both
// URLs to the web shell, so the refusal can only come from the permission check.
TEST_F(PermissionMatrix, TheBootstrapPageCannotUseTheOpener) {
  for (const char* url : {"https://example.com/", "mailto:someone@example.com"}) {
    auto outcome = backend_->invoke("main", "opener.open_url", Json{{"url", url}});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "command opener.open_url not allowed");
  }
  EXPECT_TRUE(backend_->opened().empty());
}

}  // namespace
}  // namespace tolvo::platform
