/*
 * Decides which pages the webview may load, what happens to requests for new windows and which
 * downloads may begin. Two origins matter: the fixed asset origin, and the runtime origin kept in
 * a RuntimeOriginHolder that the launch code fills and a run failure empties. The holder's mutex
 * guards each access, since launches run on worker threads. Runtime URLs pass through
 * validate_runtime_origin before they are stored, which gives the later comparisons one common
 * form.
 */
#include "main/navigation.h"

#include "platform/acl.h"

namespace tolvo::shell {

using platform::Url;

// The same test the framework's permission check makes, so that the pages
// the hooks and the guard accept are exactly those it grants as own pages.
bool is_desktop_shell_url(const Url& url) {
  static const Url asset_origin = *Url::parse(BOOTSTRAP_URL);
  return platform::is_on_asset_origin(url, asset_origin);
}

bool is_external_link(const Url& url) {
  return url.scheme() == "http" || url.scheme() == "https" || url.scheme() == "mailto";
}

bool is_navigation_allowed(const Url& url, RuntimeOriginHolder& holder) {
  if (is_desktop_shell_url(url)) return true;
  std::lock_guard lock(holder.mutex);
  if (!holder.origin) return false;
  const Url& origin = *holder.origin;
  return url.scheme() == origin.scheme() && url.host() == origin.host() &&
         url.effective_port() == origin.effective_port();
}

std::expected<Url, std::string> validate_runtime_origin(const Url& url) {
  Url origin = url;
  origin.set_path("/");
  origin.set_query(std::nullopt);
  origin.set_fragment(std::nullopt);
  if (origin.scheme() == "http" && origin.host() == std::optional<std::string_view>("127.0.0.1")) {
    return origin;
  }
  return std::unexpected("Refusing non-loopback runtime URL: " + origin.href());
}

Url web_shell_url(const runtime::RuntimeHandle& handle) {
  Url url = handle.url;
  // A fragment is not sent in HTTP requests, so the token reaches the page's script without
  // appearing in the request line.
  url.set_fragment("token=" + handle.token);
  return url;
}

std::expected<void, std::string> show_recovery_page(const platform::AppHandle& app) {
  auto url = Url::parse(BOOTSTRAP_URL);
  if (!url) return std::unexpected("Failed to construct bootstrap URL: " + url.error());
  auto window = app.get_webview_window(MAIN_WINDOW_LABEL);
  if (!window) return std::unexpected("Desktop window is unavailable.");
  if (auto navigated = window->navigate(*url); !navigated) {
    return std::unexpected("Failed to show desktop recovery page: " + navigated.error());
  }
  return {};
}

bool check_navigation(const Url& url, RuntimeOriginHolder& holder) {
  return is_navigation_allowed(url, holder);
}

platform::NewWindowResponse handle_new_window(const platform::AppHandle& app, const Url& url,
                                              const platform::NewWindowFeatures&) {
  // The window is denied whatever the opener does, and its failure is dropped because this hook
  // can only answer with a response.
  if (is_external_link(url)) {
    if (auto* opener = app.try_state<platform::Opener>()) (void)opener->open_url(url.href());
  }
  return platform::NewWindowResponse::Deny;
}

bool check_download(platform::WebviewWindow& webview, platform::DownloadEvent& event) {
  // A finished download leaves nothing to decide; the checks below apply to one that is about to
  // begin.
  if (event.kind == platform::DownloadEvent::Kind::Finished) return true;
  auto page = webview.url();
  if (!page) return false;
  auto page_origin = validate_runtime_origin(*page);
  if (!page_origin) return false;
  if (event.url.scheme() != "blob") return false;
  auto* state = webview.app_handle().try_state<ApplicationState>();
  if (!state) return false;
  std::lock_guard lock(state->runtime_origin->mutex);
  // Both sides were normalised by the same function, so comparing the full text compares origins.
  // A page left over from a runtime on another port fails here.
  return state->runtime_origin->origin &&
         state->runtime_origin->origin->href() == page_origin->href();
}

}  // namespace tolvo::shell
