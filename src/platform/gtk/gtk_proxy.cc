// Loopback is never proxied. WebKit's network process picks each request's
// proxy with GIO's default resolver, which reads the environment and the
// desktop's settings, and WebKit can only swap that resolver for fixed
// settings. So the same resolver is asked here, with the same environment and
// settings, whether it would proxy the loopback and which proxies it uses
// elsewhere; see proxy_plan.h. The lookups may be slow (automatic
// configuration), so they run asynchronously, and web pages load once the
// answer is in place.
#include <glib.h>

#include <memory>
#include <utility>

#include "platform/gtk/gtk_state.h"
#include "platform/gtk/proxy_plan.h"

namespace tolvo::platform {

struct ProxyLookup {
  GtkState* state;  // cleared when the backend goes first
  ProxyAnswers answers;
  int outstanding = 0;
};

namespace {

struct Slot {
  ProxyLookup* lookup;
  std::optional<std::string>* answer;
};

void apply(GtkState& state, const ProxyPlan& plan) {
  if (plan.keep_default) return;
  std::vector<const char*> ignore;
  for (const auto& host : plan.ignore_hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  g_autoptr(WebKitNetworkProxySettings) settings =
      webkit_network_proxy_settings_new(nullptr, ignore.data());
  for (const auto& [scheme, proxy] : plan.scheme_proxies) {
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), proxy.c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(state.web_context.get()),
      WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
}

void settle(GtkState& state, const ProxyAnswers& answers) {
  const char* no_proxy = g_getenv("no_proxy");
  if (!no_proxy) no_proxy = g_getenv("NO_PROXY");
  apply(state, plan_proxy(answers, no_proxy ? no_proxy : ""));
  state.proxy_lookup = nullptr;
  state.proxy_settled = true;
  for (auto& [label, uri] : std::exchange(state.loads_waiting_for_proxy, {})) {
    if (GtkWindowState* w = state.find(label)) webkit_web_view_load_uri(w->view, uri.c_str());
  }
}

void on_answer(GObject* resolver, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies =
      g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &error);
  if (proxies && proxies[0]) *slot->answer = proxies[0];
  ProxyLookup* lookup = slot->lookup;
  if (--lookup->outstanding > 0) return;
  std::unique_ptr<ProxyLookup> done(lookup);
  if (done->state) settle(*done->state, done->answers);
}

}  // namespace

void start_proxy_lookup(GtkState& state) {
  auto* lookup = new ProxyLookup{&state, {}, 0};
  lookup->answers.loopback.resize(LOOPBACK_PROBE_URLS.size());
  std::vector<std::pair<std::string, std::optional<std::string>*>> asks;
  for (std::size_t i = 0; i < LOOPBACK_PROBE_URLS.size(); ++i) {
    asks.emplace_back(LOOPBACK_PROBE_URLS[i], &lookup->answers.loopback[i]);
  }
  for (const auto& [scheme, url] : OUTSIDE_PROBE_URLS) {
    asks.emplace_back(url, &lookup->answers.outside[scheme]);
  }
  state.proxy_lookup = lookup;
  lookup->outstanding = int(asks.size());
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  for (const auto& [url, answer] : asks) {
    g_proxy_resolver_lookup_async(resolver, url.c_str(), nullptr, on_answer,
                                  new Slot{lookup, answer});
  }
}

void forget_proxy_lookup(GtkState& state) {
  if (state.proxy_lookup) state.proxy_lookup->state = nullptr;
  state.proxy_lookup = nullptr;
}

void load_page(GtkWindowState& w, const std::string& uri) {
  GtkState& state = *w.owner;
  std::erase_if(state.loads_waiting_for_proxy,
                [&](const auto& waiting) { return waiting.first == w.label; });
  // The asset origin is served in-process; only network loads wait.
  bool network = uri.starts_with("http:") || uri.starts_with("https:");
  if (network && !state.proxy_settled) {
    state.loads_waiting_for_proxy.emplace_back(w.label, uri);
    return;
  }
  webkit_web_view_load_uri(w.view, uri.c_str());
}

}  // namespace tolvo::platform
