/*
 * Offers, downloads and installs a newer version of the application, by two routes. The start-up
 * check and the install command share the same steps: create an updater, check, ask the user in a
 * blocking job, download, then restart. They differ in reporting: the start-up route ends quietly
 * until a download fails and then shows a dialog, while the command returns each failure as text
 * to its caller.
 */
#include "main/updates.h"

#include <utility>

#include "main/commands.h"
#include "platform/updater.h"

namespace tolvo::shell {

namespace {

using platform::AppHandle;
using platform::MessageDialog;

// Sent with the version as its payload, before the start-up question is shown.
constexpr std::string_view UPDATE_AVAILABLE_EVENT = "update-available";
constexpr std::string_view UPDATE_TITLE = "TOLVO Code update";
constexpr std::string_view UPDATE_FAILED_TITLE = "TOLVO Code update failed";
constexpr std::string_view INSTALL_LABEL = "Install and restart";

// The configuration comes from the "updater" entry of the context's plugin settings. A missing
// entry is read as an empty object, so from_json decides whether that is acceptable.
std::expected<platform::Updater, std::string> create_updater(const AppHandle& app) {
  const platform::ApplicationContext& context = app.context();
  const platform::Json& plugins = context.config.plugins;
  auto settings = plugins.find("updater");
  auto config = platform::UpdaterConfig::from_json(
      settings == plugins.end() ? platform::Json::object() : *settings);
  if (!config) return std::unexpected(config.error());
  return platform::Updater::create(std::move(*config), context.package_info.version, UPDATE_TIMEOUT,
                                   platform::InstallTarget{app.executable_path()});
}

// No progress of the download reaches any page or window.
std::expected<void, std::string> download_and_install(const platform::Update& update) {
  return update.download_and_install([](std::size_t, std::optional<std::uint64_t>) {}, [] {});
}

// Blocks until the dialog is answered, so callers run it through spawn_blocking. The title and
// accept label are fixed here; only the question and the decline label vary.
bool ask(const AppHandle& app, std::string text, std::string_view decline_label) {
  auto& dialogs = app.state<platform::Dialogs>();
  MessageDialog dialog;
  dialog.text = std::move(text);
  dialog.title = UPDATE_TITLE;
  dialog.accept_label = INSTALL_LABEL;
  dialog.decline_label = decline_label;
  return dialogs.show_message(dialog);
}

}  // namespace

bool confirm_available_update(AppHandle app, std::string version) {
  return ask(app, "TOLVO Code Desktop " + version + " is available. Install and restart now?",
             "Later");
}

bool confirm_update_install(AppHandle app, std::string version) {
  return ask(app, "Install TOLVO Code Desktop " + version + " and restart now?", "Cancel");
}

// The start-up check ignores the result, as there is nothing left to decide.
bool show_update_failure(AppHandle app, std::string version, std::string failure) {
  auto& dialogs = app.state<platform::Dialogs>();
  MessageDialog dialog;
  // The cause stands alone between two empty lines.
  dialog.text = "TOLVO Code Desktop " + version + " could not be installed.\n\n" + failure +
                "\n\nSave your work before quitting. Reinstall TOLVO Code if it does not reopen.";
  dialog.title = UPDATE_FAILED_TITLE;
  dialog.kind = platform::MessageDialogKind::Error;
  return dialogs.show_message(dialog);
}

// Everything before the download fails without a trace: the user did not ask for this check.
void check_for_update_on_startup(AppHandle app) {
  auto updater = create_updater(app);
  if (!updater) return;
  auto found = updater->check();
  // A failed check and a check that finds nothing end the same way here.
  if (!found || !*found) return;
  // Refers into `found`, which must therefore stay alive until the download is over.
  const platform::Update& update = **found;

  (void)app.emit(UPDATE_AVAILABLE_EVENT, platform::Json(update.version));

  // The job gets its own copy of the version, and `mutable` lets it move that copy on. The update
  // itself stays here for the download.
  auto accepted = app.tasks()
                      .spawn_blocking([app, version = update.version]() mutable {
                        return confirm_available_update(std::move(app), std::move(version));
                      })
                      .join();
  // A job that failed counts as a refusal, so nothing is installed without a yes.
  if (!accepted || !*accepted) return;

  auto installed = download_and_install(update);
  if (installed) {
    app.restart();
    return;
  }
  // Its answer and a failed job change nothing: the check ends either way.
  (void)app.tasks()
      .spawn_blocking(
          [app, version = update.version, failure = std::move(installed.error())]() mutable {
            return show_update_failure(std::move(app), std::move(version), std::move(failure));
          })
      .join();
}

std::expected<void, std::string> install_update(const platform::WebviewWindow& webview,
                                                const AppHandle& app) {
  // Checked before anything else, so a refused caller causes neither a request nor a dialog.
  if (auto allowed = ensure_desktop_shell_caller(webview); !allowed) {
    return std::unexpected(allowed.error());
  }
  auto updater = create_updater(app);
  if (!updater) return std::unexpected("Failed to initialize updater: " + updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected("Failed to check for updates: " + found.error());
  // Unlike at start-up, finding nothing is an error here, because the caller asked for an install.
  if (!*found) return std::unexpected(std::string("No desktop update is available."));
  const platform::Update& update = **found;

  auto accepted = app.tasks()
                      .spawn_blocking([app, version = update.version]() mutable {
                        return confirm_update_install(std::move(app), std::move(version));
                      })
                      .join();
  if (!accepted) return std::unexpected("Failed to show update confirmation: " + accepted.error());
  // Declining is a success, so the page receives the same null as after an install.
  if (!*accepted) return {};

  if (auto installed = download_and_install(update); !installed) {
    return std::unexpected("Failed to install update: " + installed.error());
  }
  app.restart();
  return {};
}

// Answers the call exactly once: null on success, the error text otherwise. The two-argument
// overload does the work and knows nothing of the resolver.
void install_update(platform::Invoke call) {
  auto result = install_update(call.webview, call.app);
  if (result) {
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject(result.error());
  }
}

}  // namespace tolvo::shell
