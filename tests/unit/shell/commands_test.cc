/*
 * Drives the desktop shell's page commands against a headless backend and checks their replies,
 * the events the page receives and the effects on logs, pickers and settings. The fixture starts a
 * real shell whose first run has already failed, so each fixture test begins idle with an error
 * stored. Most tests go through the backend's invoke, as a page would; the dispatcher and guard
 * tests call further in to reach checks that the permission table would hide. Runs go on in the
 * background, so their outcome is polled for in the bootstrap state.
 */
#include "main/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "main/runs.h"
#include "main/settings.h"
#include "main/updates.h"
#include "main/workspace.h"
#include "support/shell_harness.h"

namespace tolvo::shell {
namespace {

using platform::Json;
using testing::ShellHarness;

// The shell with its workspace pointed at a folder that does not exist, so
// every run fails in validation and no runtime is needed.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    missing_ = (shell_.home() / "no-such-workspace").string();
    // Has to be set before start(), because the first run takes its workspace from this variable.
    testing::set_env("VIZO_DESKTOP_WORKSPACE", missing_.c_str());
    ASSERT_TRUE(shell_.start());
    // The first run fails and the window returns to the bootstrap page's root,
    // a new page that subscribes afresh.
    ASSERT_TRUE(testing::eventually([&] {
      // Waiting for the root address matters for the order below: listeners added earlier would
      // belong to a page that is about to be replaced.
      auto window = shell_.backend().window("main");
      return window && window->url.href() == "tolvo://localhost/";
    }));
    ASSERT_TRUE(shell_.backend().page_listen("main", "runtime-starting").ok);
    ASSERT_TRUE(shell_.backend().page_listen("main", "runtime-failed").ok);
  }

  // Flattens each event to its name, a space and its JSON payload, so a test can compare it as one
  // string. A path therefore appears quoted, as in: runtime-starting "/some/dir".
  std::vector<std::string> page_events() {
    shell_.backend().sync();
    std::vector<std::string> out;
    for (const auto& e : shell_.backend().page_events("main"))
      out.push_back(e.event + " " + e.payload);
    return out;
  }

  // Takes the same way in as the page, permission table included. The value in the outcome is the
  // result when ok is true and the error text when it is false.
  platform::InvokeOutcome call(const std::string& command, Json args = Json::object()) {
    return shell_.backend().invoke("main", command, std::move(args));
  }

  ShellHarness shell_;
  std::string missing_;
};

TEST(DispatchCommand, MatchesNamesExactly) {
  // Calls the dispatcher directly: the permission table would refuse these first.
  for (const char* name : {"Bootstrap_state", "bootstrap_state ", "bootstrap_stat", "open_log",
                           "OPEN_LOGS", "change_zoom\n", ""}) {
    // Only the name is filled in. The names are near misses in case, length or trailing
    // whitespace, so false shows that matching neither trims nor folds them.
    platform::Invoke call;
    call.command = name;
    EXPECT_FALSE(dispatch_command(call)) << "[" << name << "]";
  }
}

TEST_F(Commands, BootstrapStateReportsTheFailedRun) {
  auto state = call("bootstrap_state");
  ASSERT_TRUE(state.ok) << state.value;
  EXPECT_EQ(state.value["desktopVersion"], "0.25.6");
  // A failed run has no status of its own: the status goes back to idle and the failure is told by
  // the error field alone.
  EXPECT_EQ(state.value["status"], "idle");
  EXPECT_EQ(state.value["workspace"], missing_);
  ASSERT_TRUE(state.value["error"].is_string());
  EXPECT_TRUE(
      state.value["error"].get<std::string>().starts_with("Failed to resolve desktop workspace "));
}

TEST(SerializeBootstrapState, IsCompactWithKeysInOrder) {
  // Absent values are written as null and their keys stay, so the page finds the same four keys in
  // either case.
  EXPECT_EQ(serialize_bootstrap_state({"0.25.6", "idle", std::nullopt, std::nullopt}),
            R"({"desktopVersion":"0.25.6","status":"idle","workspace":null,"error":null})");
  EXPECT_EQ(
      serialize_bootstrap_state({"0.25.6", "starting", "C:\\w \"x\"", "a\nb"}),
      R"({"desktopVersion":"0.25.6","status":"starting","workspace":"C:\\w \"x\"","error":"a\nb"})");
}

TEST_F(Commands, GuardRefusesPagesOutsideTheShell) {
  // The permission table already keeps the Web Shell from these commands;
  // the guard is the second check, so call the bodies as if a call got through.
  auto& state = shell_.state();
  auto window = shell_.handle().get_webview_window("main");
  ASSERT_TRUE(window);
  const std::string refused = "This command is only available from the desktop shell.";

  // The Web Shell, and a local server under the other platform's asset host;
  // each is let through as the allowed origin so that the window shows it.
  for (const char* page : {"http://tolvo.localhost:4000/", "http://127.0.0.1:4000/app"}) {
    {
      // The lock ends with this block, so the load below does not run with the mutex held.
      std::lock_guard lock(state.runtime_origin->mutex);
      state.runtime_origin->origin = *platform::Url::parse(page);
    }
    ASSERT_TRUE(shell_.backend().load("main", *platform::Url::parse(page))) << page;
    EXPECT_EQ(bootstrap_state(*window, state).error(), refused) << page;
    EXPECT_EQ(restart_runtime(*window, shell_.handle()).error(), refused) << page;
    EXPECT_EQ(open_logs(*window, state).error(), refused) << page;
  }
  // The refusals came before any work: open_logs was called once per page and nothing was opened.
  EXPECT_TRUE(shell_.backend().opened().empty());

  // These two commands answer through a resolver and return nothing. The promise turns the answer
  // back into a value, and get() waits for it, so the locals captured by reference still exist
  // when the resolver runs. Only answers that are JSON strings fit here, as the refusals are.
  auto via_task = [&](void (*command)(platform::Invoke)) {
    std::promise<std::pair<bool, std::string>> answer;
    platform::Invoke call{"",
                          Json::object(),
                          *window,
                          shell_.handle(),
                          nullptr,
                          platform::InvokeResolver([&](bool ok, std::string json) {
                            answer.set_value({ok, Json::parse(json).get<std::string>()});
                          })};
    command(std::move(call));
    return answer.get_future().get();
  };
  EXPECT_EQ(via_task(choose_workspace), std::make_pair(false, refused));
  EXPECT_EQ(via_task(install_update), std::make_pair(false, refused));
  EXPECT_TRUE(shell_.backend().shown_pickers().empty());
  EXPECT_TRUE(shell_.backend().shown_dialogs().empty());

  // The window still shows a refused page, so the error text is what tells a failed URL read from
  // the guard's own refusal.
  shell_.backend().fail_next(platform::HeadlessOp::CurrentUrl, "webview is gone");
  EXPECT_EQ(bootstrap_state(*window, state).error(),
            "Failed to read calling webview URL: webview is gone");
}

TEST_F(Commands, RestartReusesTheFailedWorkspace) {
  auto before = page_events().size();
  testing::set_env("VIZO_DESKTOP_WORKSPACE", nullptr);  // restart must not resolve again
  auto restarted = call("restart_runtime");
  ASSERT_TRUE(restarted.ok) << restarted.value;
  EXPECT_TRUE(restarted.value.is_null());
  auto events = page_events();
  ASSERT_EQ(events.size(), before + 1);  // emitted before the command returned
  // The count taken beforehand is also the index of the first new event. The payload is the old
  // workspace path, although the variable it came from is now unset.
  EXPECT_EQ(events[before], "runtime-starting " + Json(missing_).dump());
  // The new run fails the same way; the page reads it from the snapshot.
  ASSERT_TRUE(testing::eventually([&] {
    auto snapshot = call("bootstrap_state").value;
    return snapshot["status"] == "idle" && snapshot["error"].is_string();
  }));
  auto snapshot = call("bootstrap_state").value;
  EXPECT_EQ(snapshot["workspace"], missing_);
  EXPECT_TRUE(
      snapshot["error"].get<std::string>().starts_with("Failed to resolve desktop workspace "));
}

TEST_F(Commands, OpenLogsRecreatesADeletedLog) {
  std::filesystem::remove(shell_.log_path());
  auto opened = call("open_logs");
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_TRUE(std::filesystem::is_regular_file(shell_.log_path()));
  // The whole list is compared, so this also proves that the log was opened exactly once.
  EXPECT_EQ(shell_.backend().opened(), std::vector<std::string>{shell_.log_path().string()});

  // An existing log must be opened as it stands; creating it unconditionally would empty it.
  testing::write_file(shell_.log_path(), "kept\n");
  ASSERT_TRUE(call("open_logs").ok);
  EXPECT_EQ(testing::read_file(shell_.log_path()), "kept\n");

  // The file exists by now, so the failure comes from the opener, and its text is kept after the
  // command's own prefix.
  shell_.backend().fail_next(platform::HeadlessOp::Open, "no handler for text files");
  auto failed = call("open_logs");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Failed to open desktop logs: no handler for text files");
}

TEST_F(Commands, OpenLogsReportsAnUncreatableFolder) {
  // The log's folder is a file: creating it fails.
  auto logs = shell_.log_path().parent_path();
  // A file in the folder's place makes creation fail for every user, while removed write
  // permission would not stop root.
  std::filesystem::remove_all(logs);
  testing::write_file(logs, "not a folder");
  auto failed = call("open_logs");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(
      failed.value.get<std::string>().starts_with("Failed to create desktop log directory: "));
}

TEST_F(Commands, ChooseWorkspaceCancelledChangesNothing) {
  auto before = page_events().size();
  // An empty answer stands for a dismissed picker. That is a success with a null value, not an
  // error.
  shell_.backend().push_folder_answer(std::nullopt);
  auto chosen = call("choose_workspace");
  ASSERT_TRUE(chosen.ok) << chosen.value;
  EXPECT_TRUE(chosen.value.is_null());
  EXPECT_EQ(shell_.backend().shown_pickers(),
            std::vector<std::string>{"Choose a TOLVO Code workspace"});
  EXPECT_EQ(page_events().size(), before);
  std::lock_guard lock(shell_.state().current_workspace_mutex);
  // Still the path of the first run: cancelling neither cleared nor replaced the stored workspace.
  EXPECT_EQ(shell_.state().current_workspace->path, missing_);
}

TEST_F(Commands, ChooseWorkspaceStartsARunOnThePickedFolder) {
  // "picked" is never created, so this path cannot be resolved. The command succeeds all the same,
  // because it replies with the pick and leaves validation to the run it starts.
  auto picked = shell_.home() / "picked" / "..";  // returned as picked, not canonical
  auto before = page_events().size();
  shell_.backend().push_folder_answer(platform::FilePath{picked});
  auto chosen = call("choose_workspace");
  ASSERT_TRUE(chosen.ok) << chosen.value;
  EXPECT_EQ(chosen.value, picked.string());
  // runtime-starting was emitted before the reply.
  auto events = page_events();
  // Only the first new event is fixed. The total is left open because the run goes on after the
  // reply.
  ASSERT_GT(events.size(), before);
  EXPECT_EQ(events[before], "runtime-starting " + Json(picked.string()).dump());

  // A picker may answer with a URL; one that is not a file address has no local path and is
  // refused in the reply itself, before any run.
  shell_.backend().push_folder_answer(platform::FilePath{*platform::Url::parse("https://x/y")});
  auto refused = call("choose_workspace");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("Failed to read selected workspace: "));
}

TEST_F(Commands, ChooseWorkspaceRefusesAFolderWhoseNameIsNotUtf8) {
  const std::filesystem::path picked = shell_.home() / "caf\xE9";
  std::filesystem::create_directory(picked);
  shell_.backend().push_folder_answer(platform::FilePath{picked});
  // The reply is a success even here: the refusal comes later from the run and reaches the page
  // through the bootstrap state, hence the polling below.
  ASSERT_TRUE(call("choose_workspace").ok);
  const std::string refusal =
      "Desktop workspace path is not valid UTF-8: " + (shell_.home() / "caf\xEF\xBF\xBD").string();
  ASSERT_TRUE(testing::eventually([&] {
    return call("bootstrap_state").value["error"] == refusal;
  })) << call("bootstrap_state").value;
  // Nothing unsavable was stored, so the exit still saves the geometry.
  EXPECT_EQ(shell_.stop(), 0);
  auto saved = read_settings_file(shell_.settings_path());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->workspace);
  EXPECT_TRUE(saved->window);
}

}  // namespace
}  // namespace tolvo::shell
