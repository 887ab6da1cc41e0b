// Opens a URL or a file with the desktop's default handler. GIO starts the
// handler from its desktop entry with an argument vector, never through a shell.
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_state.h"

namespace tolvo::platform {

std::expected<void, std::string> GtkBackend::open_with_default_handler(std::string_view target) {
  std::string text(target);
  std::string uri;
  if (text.starts_with('/')) {
    g_autofree gchar* file_uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);
    if (!file_uri) return std::unexpected("Failed to open " + text + ": not a valid path");
    uri = file_uri;
  } else {
    auto url = Url::parse(text);
    if (!url) return std::unexpected("Failed to open " + text + ": " + url.error());
    uri = url->href();
  }

  g_autoptr(GAppLaunchContext) launch = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    launch = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  }
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch, &error)) {
    return std::unexpected("Failed to open " + text + ": " +
                           (error ? error->message : "unknown error"));
  }
  return {};
}

}  // namespace tolvo::platform
