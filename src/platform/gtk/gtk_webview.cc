// The web view of each window: page scripts, the asset origin, the command
// bridge, the page hooks, navigation, zoom and events to pages.
#include <sodium.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "platform/gtk/compositing.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_state.h"
#include "platform/json.h"

namespace tolvo::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAssetScheme = "tolvo";
// Names the handler in the preamble's lookup, in the signal detail and in the registration, which
// must agree for a message to arrive.
constexpr const char* kBridgeHandler = "tolvo";

// Runs first in every top-level document: the transport the framework's page
// script builds window.__TOLVO__ on. The key stays inside this closure.
std::string preamble_script(const std::string& key) {
  // post, stringify and parse are captured before the page's own scripts run, so a page that later
  // replaces JSON.stringify does not change what the bridge calls. The property is neither
  // writable nor configurable, as defineProperty leaves it by default. The key is pasted in
  // without escaping, which works because it consists of hex digits.
  return R"JS((function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.)JS" +
         std::string(kBridgeHandler) + R"JS(;
  if (!bridge || window.__TOLVO_IPC__) return;
  const key = ')JS" +
         key + R"JS(';
  const post = bridge.postMessage.bind(bridge);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  Object.defineProperty(window, '__TOLVO_IPC__', {
    value: (message) =>
      post(stringify({ key, cmd: message.cmd, args: message.args })).then((reply) => parse(reply)),
  });
})();)JS";
}

// Sixteen random bytes become 32 hex digits and a terminator, hence 33 places. An empty result
// means libsodium could not start, and create_web_view then gives up.
std::string fresh_key() {
  unsigned char bytes[16];
  // sodium_init returns 1 when it has already run, so only a negative value is a failure and each
  // new window may call it.
  if (sodium_init() < 0) return {};
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Paths, queries and fragments play no part, so two pages of one site compare equal.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.effective_port() == b.effective_port();
}

// Null, which WebKit gives for a view that has loaded nothing, and text that does not parse both
// become nullopt, so callers need one test.
std::optional<Url> parse_uri(const char* uri) {
  if (!uri) return std::nullopt;
  auto url = Url::parse(uri);
  if (!url) return std::nullopt;
  return *url;
}

// Asset origin ----------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, const AssetResponse& answer) {
  // g_bytes_new copies the body, so the stream may be read after answer is gone.
  g_autoptr(GBytes) bytes = g_bytes_new(answer.body.data(), answer.body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  // The response takes the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// An address that does not parse, a host other than localhost and a missing asset callback all get
// a 404. The request is finished in those cases too, or the page would wait for it without end.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  GtkState& state = *static_cast<GtkState*>(data);
  auto url = parse_uri(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host() != "localhost" || !state.callbacks.asset) {
    finish_with(request, {404, "text/plain", "not found", {}});
    return;
  }
  finish_with(request, state.callbacks.asset(url->path()));
}

// Command bridge --------------------------------------------------------------

struct PendingReply {
  // Takes references to the reply and the context, because the answer may come after the signal
  // handler has returned. The context is kept to build the reply value in.
  PendingReply(WebKitScriptMessageReply* r, JSCValue* message)
      : reply(webkit_script_message_reply_ref(r)),
        js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}

  GPtr<WebKitScriptMessageReply, &webkit_script_message_reply_unref> reply;
  GPtr<JSCContext> js;
};

// value_json is pasted in as it stands, so it must be valid JSON: true and 42 give
// {"ok":true,"value":42}. The page receives this as one string, which the preamble parses.
void send_reply(const PendingReply& pending, bool ok, const std::string& value_json) {
  std::string text =
      std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + value_json + "}";
  g_autoptr(JSCValue) value = jsc_value_new_string(pending.js.get(), text.c_str());
  webkit_script_message_reply_return_value(pending.reply.get(), value);
}

// Tests the message's shape, then its key, then whether a command callback exists. Each refusal is
// sent as a reply with ok false, so the page's promise settles. TRUE tells WebKit that the reply
// is taken care of, now or later.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  // Shared, so that the reply callback can keep it beyond this handler; PendingReply cannot be
  // copied, as its members are unique_ptrs.
  auto pending = std::make_shared<PendingReply>(reply, value);
  auto refuse = [&](std::string_view why) { send_reply(*pending, false, Json(why).dump()); };

  Json message;
  if (jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    // With exceptions turned off, bad JSON gives a discarded value, which is no object and fails
    // the test below. A value that is not a string leaves message null, with the same outcome.
    message = Json::parse(text, nullptr, false);
  }
  if (!message.is_object() || !message.contains("key") || !message["key"].is_string() ||
      !message.contains("cmd") || !message["cmd"].is_string()) {
    refuse("the desktop bridge got a malformed message");
    return TRUE;
  }
  // Subframes share the message handler but not the top frame's key.
  if (message["key"].get<std::string>() != w->bridge_key) {
    refuse("the desktop bridge serves only the top-level page");
    return TRUE;
  }
  if (!w->owner->callbacks.ipc) {
    refuse("the desktop bridge is not ready");
    return TRUE;
  }
  // JSON.stringify leaves out undefined members, so a call without arguments arrives with no args
  // and is given an empty object.
  Json args = message.contains("args") ? message["args"] : Json::object();
  w->owner->callbacks.ipc(w->label, message["cmd"].get<std::string>(), std::move(args),
                          [pending](bool ok, std::string json) { send_reply(*pending, ok, json); });
  return TRUE;
}

// Page hooks ------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves the other decisions, those on responses and new windows, to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* w = static_cast<GtkWindowState*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto url = parse_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // An address that does not parse is refused; without a navigation callback, one that does parse
  // is allowed.
  bool allowed =
      url && (!w->owner->callbacks.navigation || w->owner->callbacks.navigation(w->label, *url));
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  auto url = parse_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // The callback is only told of the request; its result is dropped, since no view is made either
  // way.
  if (url && w->owner->callbacks.new_window) {
    (void)w->owner->callbacks.new_window(w->label, *url, NewWindowFeatures{});
  }
  return nullptr;  // pages never get a window of their own
}

// Without a URL the event is dropped.
void report_load(GtkWindowState& w, PageLoadEvent event, const std::optional<Url>& url) {
  if (url && w.owner->callbacks.page_load)
    w.owner->callbacks.page_load(w.label, PageLoad{event, *url});
}

// WebKit names the new page at once for loads the application starts, but
// only a little later for those the page starts; Started waits for the name.
void report_pending_start(GtkWindowState& w) {
  if (!w.start_pending) return;
  // Cleared before the report, so a callback that leads back here does not report the same start
  // twice.
  w.start_pending = false;
  report_load(w, PageLoadEvent::Started, parse_uri(webkit_web_view_get_uri(w.view)));
}

// Keeps committed_url on the page shown while WebKit's own URL runs ahead. When the application
// goes from page A to B, STARTED already names B and is reported at once, COMMITTED moves
// committed_url to B, and FINISHED reports B. When page A follows a link itself, STARTED may still
// name A, so the report waits for the URL to change or, at the latest, for the commit.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  auto url = parse_uri(webkit_web_view_get_uri(view));
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      w->provisional = true;
      // requested_uri covers the time between asking for a load and its start; from here on
      // provisional holds on_uri_changed back.
      w->requested_uri.clear();
      // An unchanged address means either a target not yet named or a reload. A reload changes no
      // URL, so its Started goes out at the commit.
      if (!w->committed_url || !url || *url != *w->committed_url) {
        report_load(*w, PageLoadEvent::Started, url);
      } else {
        w->start_pending = true;
      }
      break;
    case WEBKIT_LOAD_COMMITTED:
      report_pending_start(*w);
      w->provisional = false;
      w->committed_url = url;
      break;
    case WEBKIT_LOAD_FINISHED:
      // Also reached by a load that ends without a commit, so that Started still comes before
      // Finished.
      report_pending_start(*w);
      w->provisional = false;
      // A load that fails before its commit finishes too; the report then names the page still
      // committed, not the one that failed.
      report_load(*w, PageLoadEvent::Finished, w->committed_url ? w->committed_url : url);
      break;
    // Redirects need no step of their own, since the commit reads the address the load ended on.
    default:
      break;
  }
}

// Same-document navigations (history, fragments) change the URL without a
// commit; a pending load to another origin must not.
void on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  // The name that the held-back Started was waiting for has come. committed_url stays as it is
  // until the commit.
  if (w->start_pending) {
    report_pending_start(*w);
    return;
  }
  // During a load the new address belongs to a page not yet shown, and before the first commit
  // there is nothing to update.
  if (w->provisional || !w->committed_url) return;
  const char* uri = webkit_web_view_get_uri(w->view);
  // A load we asked for is named before its policy check, which may still refuse it.
  if (uri && w->requested_uri == uri) return;
  auto url = parse_uri(uri);
  // A move from /list to /list#end or, through the history API, to /list/7 is taken over; a change
  // of host is not.
  if (url && same_origin(*url, *w->committed_url)) w->committed_url = url;
}

// Downloads -------------------------------------------------------------------

fs::path download_folder() {
  // Null when the desktop names no download folder.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? fs::path(folder) : fs::path(g_get_home_dir()) / "Downloads";
}

// A plain file name inside the folder, not yet taken.
fs::path proposed_destination(const char* suggested) {
  // filename keeps only the last component: "../../x.txt" gives "x.txt". A suggestion that ends in
  // a slash gives nothing and falls back to "download".
  std::string name = suggested ? fs::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") name = "download";
  fs::path folder = download_folder();
  fs::path candidate = folder / name;
  // The split is at the last dot, so a second "archive.tar.gz" becomes "archive.tar (1).gz".
  fs::path stem = fs::path(name).stem(), extension = fs::path(name).extension();
  std::error_code error;
  // exists gives false when it fails with an error, which ends the search with the current
  // candidate. The bound keeps the loop finite, with " (999)" as the last number tried.
  for (int n = 1; fs::exists(candidate, error) && n < 1000; ++n) {
    candidate = folder / (stem.string() + " (" + std::to_string(n) + ")" + extension.string());
  }
  return candidate;
}

// Each path through here either sets a destination or cancels, and returns TRUE to say that the
// decision was made. Where the record exists, a cancelled download is also marked refused.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  GtkState& state = *static_cast<GtkState*>(data);
  auto found = state.downloads.find(download);
  if (found == state.downloads.end() || !found->second.url || !state.find(found->second.label) ||
      !state.callbacks.download) {
    // A cancelled download still emits finished; the mark keeps that handler from reporting a
    // download the application did not accept.
    if (found != state.downloads.end()) found->second.refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  DownloadEvent event{DownloadEvent::Kind::Requested, *found->second.url,
                      proposed_destination(suggested), false};
  if (!state.callbacks.download(found->second.label, event)) {
    found->second.refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  // Taking an error code keeps a failure to create the folder from throwing through the C code
  // that emits the signal.
  std::error_code error;
  fs::create_directories(event.destination.parent_path(), error);
  // g_filename_to_uri accepts only absolute paths, so a relative destination ends in the refusal
  // below.
  g_autofree gchar* uri = g_filename_to_uri(event.destination.c_str(), nullptr, nullptr);
  if (!uri) {
    found->second.refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  return TRUE;
}

// Only notes the failure; finished follows, and the application is told there.
void on_download_failed(WebKitDownload* download, GError*, gpointer data) {
  GtkState& state = *static_cast<GtkState*>(data);
  if (auto found = state.downloads.find(download); found != state.downloads.end()) {
    found->second.failed = true;
  }
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  GtkState& state = *static_cast<GtkState*>(data);
  auto found = state.downloads.find(download);
  if (found == state.downloads.end()) return;
  // Held until the end of this handler.
  DownloadState record = std::move(found->second);
  // Erased before the callback runs, so nothing the callback does to the map can touch an iterator
  // still in use.
  state.downloads.erase(found);
  fs::path destination;
  // A download cancelled before it had a destination gives null, and the path stays empty.
  if (const char* uri = webkit_download_get_destination(download)) {
    g_autofree gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (path) destination = path;
  }
  // Matches handlers by their data pointer, so the three connected with &state go together.
  g_signal_handlers_disconnect_by_data(download, &state);
  if (record.refused || !record.url || !state.find(record.label) || !state.callbacks.download) {
    return;
  }
  DownloadEvent event{DownloadEvent::Kind::Finished, *record.url, destination, !record.failed};
  (void)state.callbacks.download(record.label, event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  GtkState& state = *static_cast<GtkState*>(data);
  DownloadState record;
  // The record's own reference keeps the object alive, so the pointer used as the map key cannot
  // come to mean another download.
  record.download.reset(WEBKIT_DOWNLOAD(g_object_ref(download)));
  // A download that no listed window's view started keeps an empty label.
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    for (const auto& [label, w] : state.windows) {
      if (w->view == view) record.label = label;
    }
  }
  record.url = parse_uri(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  state.downloads.emplace(download, std::move(record));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &state);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), &state);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), &state);
}

}  // namespace

void setup_web_context(GtkState& state, const std::string& identifier) {
  // Data and cache folders carry the identifier, so applications with different identifiers do not
  // share cookies or storage.
  fs::path data = fs::path(g_get_user_data_dir()) / identifier / "webkit";
  fs::path cache = fs::path(g_get_user_cache_dir()) / identifier / "webkit";
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  state.web_context.reset(webkit_web_context_new_with_website_data_manager(manager));
  WebKitWebContext* context = state.web_context.get();
  // init tests web_context again and reports the failure.
  if (!context) return;
  // Test machines run as root, where the web process sandbox cannot start.
  webkit_web_context_set_sandbox_enabled(context, geteuid() != 0);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked secure, the scheme does not count as mixed content on HTTPS pages; marked local, it is
  // closed to pages from non-local schemes.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_local(security, kAssetScheme);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &state);
  state.compositing_off =
      choose_compositing(render_node_usable(), g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE"),
                         g_getenv("WEBKIT_FORCE_COMPOSITING_MODE")) == Compositing::Off;
  // Comes after the context exists, because the answer is applied to its data manager. Network
  // loads asked for meanwhile wait in loads_waiting_for_proxy.
  start_proxy_lookup(state);
}

// Scripts and the message handler go onto the content manager before the view is made, so the
// first document already has them. The signal handlers keep &w, so w must stay at its address for
// as long as the view can emit.
std::expected<WebKitWebView*, std::string> create_web_view(GtkState& state, GtkWindowState& w,
                                                           const WindowSpec& spec) {
  w.bridge_key = fresh_key();
  if (w.bridge_key.empty()) return std::unexpected(std::string("no random source for the bridge"));

  // The view takes its own reference; the window only borrows it.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  w.content = content;
  auto add_script = [&](const std::string& source) {
    // Injected into the top frame only, so subframes do not receive the preamble and its key.
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
  };
  // Scripts run in the order they are added, and those from the spec may rely on __TOLVO_IPC__
  // being there.
  add_script(preamble_script(w.bridge_key));
  for (const auto& script : spec.scripts) add_script(script);
  // Connected before the handler is registered, so no message can arrive unheard.
  g_signal_connect(w.content,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_bridge_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kBridgeHandler,
                                                                         nullptr);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (state.compositing_off) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The context and the content manager can only be given at construction. The new view's
  // reference is floating: the container it is put into takes it over.
  w.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context.get(), "user-content-manager",
      w.content, "settings", settings, "is-controlled-by-automation", state.automation, nullptr));

  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "notify::uri", G_CALLBACK(on_uri_changed), &w);
  return w.view;
}

// Clears the label instead of erasing the record: the download still needs its reference until it
// finishes, and a later window with the same label must not receive its events.
void forget_downloads_of(GtkState& state, const std::string& label) {
  for (auto& [download, record] : state.downloads) {
    if (record.label == label) record.label.clear();
  }
}

std::expected<void, std::string> GtkBackend::navigate(std::string_view label, const Url& url) {
  GtkWindowState* w = state_->find(label);
  if (!w) return std::unexpected(window_missing(label));
  // Set before the load, because WebKit may change its URL during the call, and on_uri_changed
  // recognises our own load by comparing this text.
  w->requested_uri = url.href();
  load_page(*w, url.href());
  return {};
}

std::expected<Url, std::string> GtkBackend::current_url(std::string_view label) {
  GtkWindowState* w = state_->find(label);
  if (!w) return std::unexpected(window_missing(label));
  if (w->committed_url) return *w->committed_url;
  return *Url::parse("about:blank");
}

std::expected<void, std::string> GtkBackend::set_zoom(std::string_view label, double factor) {
  GtkWindowState* w = state_->find(label);
  if (!w) return std::unexpected(window_missing(label));
  // NaN passes the comparison with zero, so it needs the isfinite test.
  if (!std::isfinite(factor) || factor <= 0) {
    return std::unexpected("invalid zoom factor " + std::to_string(factor));
  }
  webkit_web_view_set_zoom_level(w->view, factor);
  return {};
}

// The values travel as arguments, not as pasted script source, so the payload needs no escaping;
// the page gets it as a string. A page without __TOLVO_DISPATCH__ ignores the event.
void GtkBackend::emit_to_page(std::string_view label, std::string_view event, uint64_t handler,
                              std::string_view payload_json) {
  GtkWindowState* w = state_->find(label);
  // A string_view need not end in a null byte, which g_variant_new_string relies on, so both are
  // copied.
  std::string name(event), payload(payload_json);
  // GVariant strings must be valid UTF-8. Given a length, g_utf8_validate also rejects embedded
  // null bytes, which would cut the text short.
  if (!w || !g_utf8_validate(name.data(), gssize(name.size()), nullptr) ||
      !g_utf8_validate(payload.data(), gssize(payload.size()), nullptr)) {
    return;
  }
  static constexpr std::string_view kBody =
      "if (window.__TOLVO_DISPATCH__) window.__TOLVO_DISPATCH__(handler, event, payload);";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // JavaScript numbers are doubles, so handler numbers arrive exactly up to 2^53.
  g_variant_builder_add(&args, "{sv}", "handler", g_variant_new_double(double(handler)));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  // No callback is given, so the call is not waited for and an error thrown in the page is not
  // reported back.
  webkit_web_view_call_async_javascript_function(w->view, kBody.data(), gssize(kBody.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace tolvo::platform
