// WebKit's WebDriver (WebKitWebDriver) starts the program with --automation
// and names its inspector server in WEBKIT_INSPECTOR_SERVER; only then may a
// driver take over the window, which is how the end-to-end tests click and
// read the real pages. Without both, nothing here is switched on.
#include <algorithm>
#include <cstdlib>

#include "platform/gtk/gtk_state.h"

namespace tolvo::platform {

namespace {

// The driver's session opens on the window the application already has.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  GtkState& state = *static_cast<GtkState*>(data);
  if (state.windows.empty()) return nullptr;
  return state.windows.begin()->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  GtkState& state = *static_cast<GtkState*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, state.app_name.c_str());
  webkit_application_info_set_version(info, guint64(state.app_version.major),
                                      guint64(state.app_version.minor),
                                      guint64(state.app_version.patch));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &state);
}

}  // namespace

void setup_automation(GtkState& state, const ApplicationContext& context) {
  auto args = this_launch().args;
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (!server || !*server || std::find(args.begin(), args.end(), "--automation") == args.end()) {
    return;
  }
  state.automation = true;
  state.app_name = context.package_info.name;
  state.app_version = context.package_info.version;
  webkit_web_context_set_automation_allowed(state.web_context.get(), TRUE);
  g_signal_connect(state.web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                   &state);
}

}  // namespace tolvo::platform
