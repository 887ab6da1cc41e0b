// Renders the bootstrap page in WebKitGTK the way the shell serves it: from a custom scheme,
// with the content security policy as a response header carrying a fresh style nonce and the
// script's hash. A fake bridge, injected before the page's script, answers bootstrap_state to
// put the page in each state. Screenshots go to <build>/artifacts/page-shots; each load is
// checked for policy violations, both as DOM events and in WebKit's console output.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using tolvo::testing::read_file;
namespace fs = std::filesystem;

// Each directive is separated by exactly "; ", which is the string header_policy() splits on. A
// directive joined with a bare ";" would stay glued to the one before it, and its nonce or hash
// would then be missed.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr std::string_view kNoncePlaceholder = "__TOLVO_STYLE_NONCE__";
// This bounds each run_until() call on its own. wait_for_look() calls evaluate() from inside its
// condition, so an outer wait and every inner wait get a separate 30 seconds.
constexpr auto kLimit = std::chrono::seconds(30);

// The page is read from the source tree on each request, so an edit to it shows in the next run
// without a rebuild.
const fs::path kPageDir = fs::path(TOLVO_SOURCE_DIR) / "bootstrap";
const fs::path kShotsDir = fs::path(TOLVO_BINARY_DIR) / "artifacts" / "page-shots";

std::string base64(const guint8* data, gsize size) {
  gchar* text = g_base64_encode(data, size);
  std::string out = text;
  g_free(text);
  return out;
}

// Yields a CSP source expression, quotes included. The hash covers the exact bytes of the script,
// so one changed byte gives another source. A 32-byte digest becomes 44 base64 characters after
// the "sha256-" prefix.
std::string script_hash_source(const std::string& script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), script.size());
  guint8 digest[32];
  // In and out parameter: it goes in as the room in the buffer and comes back as the number of
  // digest bytes written, which is what base64() then encodes.
  gsize size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  return "'sha256-" + base64(digest, size) + "'";
}

std::string fresh_nonce() {
  guint8 bytes[16];
  // The upper bound is exclusive, so each byte covers 0 to 255. The 16 bytes become 24 base64
  // characters.
  for (auto& b : bytes) b = static_cast<guint8>(g_random_int_range(0, 256));
  return base64(bytes, sizeof bytes);
}

// The header form of the policy: the style nonce and the script hash join their directives.
std::string header_policy(const std::string& nonce, const std::string& script_hash) {
  std::string out;
  std::string_view rest = kPolicy;
  while (!rest.empty()) {
    // The last directive has no "; " after it. find() then returns npos, substr(0, npos) takes all
    // that is left, and the next line empties the rest so that the loop ends.
    const auto end = rest.find("; ");
    std::string directive(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    // The trailing space in the prefix keeps longer names such as style-src-elem from matching.
    // For nonce N the result is "style-src 'self' 'unsafe-inline' 'nonce-N'". Once a nonce is
    // listed, browsers ignore 'unsafe-inline', so only style elements carrying N apply.
    if (directive.starts_with("style-src ")) directive += " 'nonce-" + nonce + "'";
    if (directive.starts_with("script-src ")) directive += " " + script_hash;
    out += out.empty() ? directive : "; " + directive;
  }
  return out;
}

// What the scheme handler does with the page; the control run breaks the nonce on purpose.
struct Serving {
  bool fill_nonce = true;
};

// Read by serve() at the time a request is handled, not when the load is started. A test that
// changes it must keep the value until the page has been served, and put it back afterwards
// because the other tests share it.
Serving g_serving;

// WebKit calls this from the main loop once for each file the page asks for. It answers only the
// paths in kTypes and fails the others, so nothing outside that list is read from disk. Page,
// script and images all get a policy header.
void serve(WebKitURISchemeRequest* request, gpointer) {
  static const std::map<std::string, std::string> kTypes = {
      {"/index.html", "text/html"},
      {"/bootstrap.js", "text/javascript"},
      {"/brand-logo.png", "image/png"},
      {"/vizo-code-logo.svg", "image/svg+xml"},
  };
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const auto type = kTypes.find(path);
  if (type == kTypes.end()) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  // The paths in kTypes start with a slash. It is cut off because joining an absolute path with
  // operator/ would replace kPageDir instead of extending it.
  std::string body = read_file(kPageDir / path.substr(1));
  // The same nonce has to go into the body and into the header of this response. Drawing it once
  // per request keeps the two equal and makes each load differ.
  const std::string nonce = fresh_nonce();
  if (path == "/index.html" && g_serving.fill_nonce) {
    // The search resumes at the spot just replaced. That ends, since base64 text has no underscore
    // and the nonce can therefore never contain the placeholder. With fill_nonce off the
    // placeholder stays in the page and cannot match the header.
    for (auto at = body.find(kNoncePlaceholder); at != std::string::npos;
         at = body.find(kNoncePlaceholder, at)) {
      body.replace(at, kNoncePlaceholder.size(), nonce);
    }
  }
  const std::string policy =
      header_policy(nonce, script_hash_source(read_file(kPageDir / "bootstrap.js")));

  // g_bytes_new() copies the body, so the stream stays valid after this function returns and the
  // local string is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type->second.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // The response takes over the headers, which is why they are not released with the other objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// WebKit writes console messages to the web process's standard error, which it inherits from
// us; a reader thread passes them on to the real stderr and keeps the lines for the checks.
class ConsoleCapture {
 public:
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // The real stderr is saved before descriptor 2 is replaced, because read_lines() forwards to
    // it. If pipe() has failed, descriptor 2 is untouched and main() can still print the reason.
    original_stderr_ = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    // Descriptor 2 keeps a write end of the pipe open while the process runs, so the reader sees
    // no end of file and joining it would hang.
    std::thread([this, fd = fds[0]] { read_lines(fd); }).detach();
    return true;
  }

  // Hands over the collected lines and leaves the list empty, so each line is seen by one caller
  // only. A test that does not take its lines leaves them to the next one.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  void read_lines(int fd) {
    // Holds the tail of a line that a read cut in two. If one read ends in "Refu" and the next
    // starts with "sed to load\n", the two are stored as one line. Text without a newline waits
    // here and is not yet visible to take().
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      (void)!write(original_stderr_, buffer, static_cast<size_t>(n));
      pending.append(buffer, static_cast<size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        // The lock is taken per line and not held across read(), which may block for a long time;
        // take() on the main thread would otherwise wait with it.
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  int original_stderr_ = -1;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

ConsoleCapture g_console;

// Lines of WebKit's console that report a blocked load or a refused inline style or script.
std::vector<std::string> policy_console_lines() {
  std::vector<std::string> out;
  // take() empties the capture, so lines that do not match are dropped as well. A second call
  // right after this one finds nothing.
  for (auto& line : g_console.take()) {
    if (line.find("CONSOLE") != std::string::npos &&
        line.find("Content Security Policy") != std::string::npos &&
        line.find("Refused") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

// Runs the GTK main loop until the condition holds. WebKit's callbacks, the scheme handler and the
// policy messages are delivered only while this loop turns, so waits in this program go through
// here rather than through a sleep. The condition is tested first, so one that already holds
// returns true without dispatching anything.
bool run_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  // The iteration below blocks until some event arrives. This timer guarantees one about every 20
  // ms; without it a silent page would leave the loop asleep and the deadline unchecked.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  // The source returns G_SOURCE_CONTINUE and would fire for the rest of the process if it were not
  // removed. Nested calls each own and remove their own timer.
  g_source_remove(tick);
  return ok;
}

// Installs the fake bridge for one load: bootstrap_state answers `state`, events are never
// emitted, and every other command stays pending (no button is pressed here).
std::string fake_bridge_script(const json& state) {
  // The dumped JSON is pasted in as a JavaScript expression, so null, strings and line breaks
  // arrive already escaped. The violation listener is set up in the same script, before the page
  // is parsed, so a style refused during parsing is still reported.
  return R"JS((() => {
  const state = )JS" +
         state.dump() + R"JS(;
  window.__TOLVO__ = {
    core: {
      invoke: (command) =>
        command === 'bootstrap_state' ? Promise.resolve(state) : new Promise(() => {}),
    },
    event: { listen: () => Promise.resolve(() => {}) },
  };
  document.addEventListener('securitypolicyviolation', (e) => {
    window.webkit.messageHandlers.policy.postMessage(
      `${e.violatedDirective} refused ${e.blockedURI || 'inline'}`);
  });
})();)JS";
}

// Function bodies run in the page by evaluate(); they may await.

// What the checks read from the rendered page, as JSON.
constexpr std::string_view kLookScript = R"JS(
  const css = (el, pseudo) => getComputedStyle(el, pseudo);
  const $ = (selector) => document.querySelector(selector);
  const mark = $('.mark');
  if (!mark || !$('#version')) return JSON.stringify({ state: null });
  return JSON.stringify({
    state: document.body.dataset.state,
    version: $('#version').textContent,
    ready: mark.complete && document.fonts.status === 'loaded',
    markWidth: mark.naturalWidth,
    markSize: `${css(mark).width} x ${css(mark).height}`,
    background: css(document.body).backgroundColor,
    glows: css(document.body).backgroundImage,
    grid: css(document.body, '::before').display,
    cardWidth: $('.shell').getBoundingClientRect().width,
    cardPadding: css($('.shell')).paddingLeft,
    cardBackground: css($('.shell')).backgroundImage,
    brandText: css($('.brand > div')).display,
    titleWidth: $('#title').getBoundingClientRect().width,
    titleColor: css($('#title')).color,
    actions: css($('.actions')).display,
    footer: css($('footer')).display,
    footerDirection: css($('footer')).flexDirection,
    dot: css($('#pulse')).backgroundColor,
    errorBox: css($('#error')).display,
    errorColor: css($('#error')).color,
    retry: css($('#retry')).display,
    animations: document.getAnimations().map((a) => {
      const t = a.effect.getTiming();
      return `${a.animationName}:${t.duration}:${t.iterations}`;
    }),
  });
)JS";

// Freezes the breathing mark at full size so screenshots do not depend on timing, ends the
// card's entrance, and waits until the decoded mark has been painted.
constexpr std::string_view kSettleScript = R"JS(
  await document.querySelector('.mark').decode();
  for (const a of document.getAnimations()) {
    if (a.effect.getComputedTiming().endTime === Infinity) {
      a.pause();
      a.currentTime = 0;
    } else {
      a.finish();
    }
  }
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  return 'settled';
)JS";

// One loaded page and what it reported. The signal handler keeps the address of this object, so it
// lives on the heap and must not be moved. The view belongs to the window that contains it and
// goes away with it.
struct PageView {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::string> violations;

  ~PageView() {
    if (window) gtk_widget_destroy(window);
  }
};

// Every page shares this context. It is built on the first call, which must come after GTK is
// initialised, and the custom scheme is registered just once for it.
WebKitWebContext* shared_context() {
  static WebKitWebContext* context = [] {
    // Not ephemeral: WebKit keeps the console messages of ephemeral sessions to itself.
    const std::string data = (kShotsDir.parent_path() / "page-shots-webkit-data").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", data.c_str(), nullptr);
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps its own reference to the manager, so the local one can go.
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(c, "tolvo", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(c), "tolvo");
    return c;
  }();
  return context;
}

// Receives the text posted by the listener in fake_bridge_script(), such as "style-src refused
// inline". The data pointer is the PageView given to g_signal_connect() in open_page().
void on_policy_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* page = static_cast<PageView*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  page->violations.emplace_back(text);
  g_free(text);
}

// Starts a load and returns at once; nothing is fetched until the caller runs the main loop. The
// message handler and the bridge script must be in place before the load, or early violations and
// the first bootstrap_state call would be missed.
std::unique_ptr<PageView> open_page(const json& state, int width, int height) {
  auto page = std::make_unique<PageView>();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // This is what makes window.webkit.messageHandlers.policy exist in the page; the violation
  // listener posts to it.
  webkit_user_content_manager_register_script_message_handler(content, "policy");
  g_signal_connect(content, "script-message-received::policy", G_CALLBACK(on_policy_message),
                   page.get());
  WebKitUserScript* bridge = webkit_user_script_new(
      fake_bridge_script(state).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  WebKitSettings* settings = webkit_settings_new();
  // Despite its name this goes to the web process's stderr.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  page->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(),
                                   "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references to the settings and the content manager from here on.
  g_object_unref(settings);
  g_object_unref(content);

  page->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(page->window), width, height);
  gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
  gtk_widget_show_all(page->window);
  webkit_web_view_load_uri(page->view, "tolvo://localhost/");
  return page;
}

// Runs a function body in the page and returns its (awaited) result as text.
std::string evaluate(WebKitWebView* view, std::string_view body) {
  // The callback is passed as a plain C function pointer, so the lambda cannot capture. Its
  // results go through this struct, handed over as the user data pointer.
  struct Result {
    bool done = false;
    std::string text;
  } result;
  // The text is run as the body of an async function: it needs an explicit return, and a returned
  // promise is awaited before the callback fires.
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), async, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          r->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          // A script that throws comes back as text starting with "error: ". A comparison with
          // "settled" then fails with the message in its output, and wait_for_look() treats the
          // text as not ready and tries again.
          r->text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &result);
  run_until([&] { return result.done; });
  return result.text;
}

// Waits until the page shows `state` with its image and fonts loaded, and returns its look.
json wait_for_look(PageView& page, const std::string& state) {
  json look;
  const bool reached = run_until([&] {
    const std::string text = evaluate(page.view, kLookScript);
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw. That
    // is expected while the page is still loading, and is_object() turns it away before any key is
    // read.
    look = json::parse(text, nullptr, false);
    // The version comes from the bridge's answer, so matching it shows that the page's script ran
    // and used the state. It must agree with desktopVersion in kShots; changing just one makes
    // every wait run into its limit.
    return look.is_object() && look["state"] == state && look["ready"] == true &&
           look["version"] == "Desktop 0.25.6";
  });
  // A timeout is recorded but does not stop the function. The last look is still returned, so
  // callers have to cope with one that is incomplete or discarded.
  EXPECT_TRUE(reached) << "page never reached " << state << ": " << look.dump();
  return look;
}

bool save_snapshot(WebKitWebView* view, const fs::path& file) {
  struct Result {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } result;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        r->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
        r->done = true;
      },
      &result);
  run_until([&] { return result.done; });
  // A failed snapshot leaves the surface null. Otherwise the surface belongs to this function and
  // is released after writing, whether or not the file could be written.
  if (!result.surface) return false;
  fs::create_directories(file.parent_path());
  const bool ok = cairo_surface_write_to_png(result.surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(result.surface);
  return ok;
}

// Lets late reports (a refused image, say) arrive before the violations are read.
void drain_events() {
  // The condition is false for 300 ms, so run_until() keeps dispatching events all that time. A
  // plain sleep would leave policy messages undelivered.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  run_until([&] { return std::chrono::steady_clock::now() > until; });
}

const json kWorkspace = "/home/ada/projects/tolvo-web-shell";

// The state is what the fake bridge answers and page_state is what the page must make of it. They
// can differ: the "error" shot sends status "idle" with an error text and expects the page in
// state "error".
struct Shot {
  std::string name;
  json state;
  std::string page_state;
};

const std::vector<Shot> kShots = {
    {"starting",
     {{"desktopVersion", "0.25.6"},
      {"status", "starting"},
      {"workspace", kWorkspace},
      {"error", nullptr}},
     "starting"},
    {"idle",
     {{"desktopVersion", "0.25.6"},
      {"status", "idle"},
      {"workspace", kWorkspace},
      {"error", nullptr}},
     "idle"},
    {"error",
     {{"desktopVersion", "0.25.6"},
      {"status", "idle"},
      {"workspace", kWorkspace},
      {"error",
       "Runtime exited before it was ready (exit code: 1).\n"
       "Error: listen EADDRINUSE: address already in use 127.0.0.1:4173\n"
       "    at Server.setupListenHandle [as _listen2] (node:net:1872:16)"}},
     "error"},
};

struct Size {
  int width;
  int height;
};

// Three shots with two sizes give six tests. The widths 1280 and 600 lie on either side of the 640
// pixel limit used below.
class PageShots : public testing::TestWithParam<std::tuple<Shot, Size>> {};

TEST_P(PageShots, RendersWithinItsPolicy) {
  const auto& [shot, size] = GetParam();
  auto page = open_page(shot.state, size.width, size.height);
  // The look is read before kSettleScript runs, because that script pauses or finishes the
  // animations that are checked here.
  json look = wait_for_look(*page, shot.page_state);
  // Indexing a discarded value would throw, so the test stops here with a plain failure instead.
  ASSERT_FALSE(look.is_discarded());

  // The nonce'd style sheet and the hashed script both ran under the header policy.
  EXPECT_EQ(look["background"], "rgb(7, 11, 18)");
  // This is the width of the decoded image. An image that failed to load or was refused reports 0,
  // so the check covers img-src too. The next line checks the size it is drawn at.
  EXPECT_EQ(look["markWidth"], 1024);
  EXPECT_EQ(look["markSize"], "58px x 58px");
  const bool narrow = size.width <= 640;

  if (shot.page_state == "starting") {
    EXPECT_EQ(look["glows"], "none") << "the starting background is plain";
    EXPECT_EQ(look["grid"], "none");
    EXPECT_EQ(look["brandText"], "none");
    EXPECT_EQ(look["actions"], "none");
    EXPECT_EQ(look["footer"], "none");
    EXPECT_EQ(look["cardPadding"], "0px");
    EXPECT_EQ(look["cardBackground"], "none");
    EXPECT_LE(look["titleWidth"].get<double>(), 1.0) << "heading is for assistive technology only";
    // Each entry is name, duration in milliseconds and iteration count. The exact array also rules
    // out any further animation.
    EXPECT_EQ(look["animations"], json::array({"breathe:1600:Infinity"}));
  } else {
    EXPECT_NE(look["glows"], "none");
    EXPECT_EQ(look["grid"], "block");
    EXPECT_EQ(look["actions"], "flex");
    EXPECT_EQ(look["footer"], "flex");
    EXPECT_EQ(look["footerDirection"], narrow ? "column" : "row");
    EXPECT_EQ(look["cardPadding"], narrow ? "22px" : "42px");
    // A 720 pixel card does not fit the 600 pixel window, so its width is fixed only in the wide
    // layout.
    if (!narrow) {
      EXPECT_EQ(look["cardWidth"], 720);
    }
    const bool error = shot.page_state == "error";
    EXPECT_EQ(look["dot"], error ? "rgb(255, 121, 107)" : "rgb(84, 213, 188)");
    EXPECT_EQ(look["errorBox"], error ? "block" : "none");
    EXPECT_EQ(look["retry"], error ? "block" : "none");
    if (error) {
      EXPECT_EQ(look["errorColor"], "rgb(255, 156, 145)");
    }
  }

  // Must come before the snapshot. The script answers only after two animation frames, so the
  // frozen mark has been painted by then.
  EXPECT_EQ(evaluate(page->view, kSettleScript), "settled");
  const fs::path file = kShotsDir / (shot.name + "-" + std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + ".png");
  EXPECT_TRUE(save_snapshot(page->view, file)) << file;

  drain_events();
  // Both channels are read after the drain. The console call also empties the capture, so this
  // test's lines do not count against the next one.
  EXPECT_EQ(page->violations, std::vector<std::string>{});
  EXPECT_EQ(policy_console_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(States, PageShots,
                         testing::Combine(testing::ValuesIn(kShots),
                                          testing::Values(Size{1280, 820}, Size{600, 820})),
                         [](const auto& info) {
                           // Gives names such as idle_600. Only the width is used, so two sizes
                           // with equal width would produce duplicate test names, which GoogleTest
                           // rejects.
                           return std::get<0>(info.param).name + "_" +
                                  std::to_string(std::get<1>(info.param).width);
                         });

// WebKitGTK turns GTK's animation switch into prefers-reduced-motion.
struct ReducedMotion {
  // The setting is process-wide, so the destructor turns animations back on for later tests. An
  // instance has to exist before open_page(), so that the page is styled with reduced motion from
  // the start.
  ReducedMotion() { set(FALSE); }
  ~ReducedMotion() { set(TRUE); }
  static void set(gboolean animations) {
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", animations, nullptr);
  }
};

// With reduced motion the mark stands still and the heading is drawn under it.
TEST(PageShotsReducedMotion, StartingShowsTheStillMarkAndHeading) {
  ReducedMotion reduced_motion;
  // Relies on the first entry of kShots being the starting state.
  auto page = open_page(kShots[0].state, 1280, 820);
  json look = wait_for_look(*page, "starting");
  ASSERT_EQ(evaluate(page->view, "return matchMedia('(prefers-reduced-motion: reduce)').matches;"),
            "true");
  // The normal starting page has the endless "breathe" animation and a heading at most 1 pixel
  // wide. Here both expectations are turned round.
  EXPECT_EQ(look["animations"], json::array());
  EXPECT_GT(look["titleWidth"].get<double>(), 1.0);
  EXPECT_EQ(look["titleColor"], "rgb(141, 152, 170)");
  EXPECT_EQ(evaluate(page->view, kSettleScript), "settled");
  EXPECT_TRUE(save_snapshot(page->view, kShotsDir / "starting-reduced-motion-1280x820.png"));

  drain_events();
  EXPECT_EQ(page->violations, std::vector<std::string>{});
  EXPECT_EQ(policy_console_lines(), std::vector<std::string>{});
}

// The checks above can fail: a page whose style nonce does not match the header is refused,
// and the refusal shows both as an event and in the console.
TEST(PageShotsPolicy, AMismatchedStyleNonceIsReported) {
  // Drops whatever earlier tests left in the capture, so the last check can be met only by lines
  // from this page.
  g_console.take();
  g_serving.fill_nonce = false;
  auto page = open_page(kShots[1].state, 1280, 820);
  const bool reported = run_until([&] { return !page->violations.empty(); });
  // Restored before the assertion, because ASSERT_TRUE returns from the test on failure and later
  // loads would keep the broken nonce.
  g_serving.fill_nonce = true;
  ASSERT_TRUE(reported);
  // A substring is enough, since the directive may be reported as style-src-elem.
  EXPECT_NE(page->violations.front().find("style-src"), std::string::npos)
      << page->violations.front();
  drain_events();
  // The normal page has exactly this background, so any other value shows that the style sheet was
  // really not applied.
  EXPECT_NE(evaluate(page->view, "return getComputedStyle(document.body).backgroundColor;"),
            "rgb(7, 11, 18)");
  EXPECT_FALSE(policy_console_lines().empty());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest has already removed its own flags from argv. The checking form of the call returns
  // false without a display, which lets the program explain itself and exit with 1.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "page_shots: no display (run under xvfb-run)\n");
    return 1;
  }
  // Must happen before the tests run: a web process inherits the stderr that is in place when it
  // is started, and one started earlier would bypass the capture.
  if (!g_console.start()) {
    std::perror("page_shots: cannot capture WebKit's console");
    return 1;
  }
  return RUN_ALL_TESTS();
}
