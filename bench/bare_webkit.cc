// The yardstick of the start-up benchmark: a bare GTK 3 + WebKitGTK 4.1
// program that does the shell's start-up work and nothing more. It opens one
// window of the shell's size with the shell's WebKit settings, shows a plain
// dark page, starts the runtime in a process group of its own with a fresh
// token, waits for its listening line, makes one authenticated GET of its
// health URL, and loads the runtime's page with the token in the fragment.
// SIGTERM kills the runtime's process group, reaps it and ends the program.
//
//   bench_bare_webkit <runtime-root> <workspace>
#include <curl/curl.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The match is exact, trailing space included, so what follows the prefix on the line is the bare
// URL.
constexpr const char* kTitle = "bare WebKitGTK";
constexpr const char* kListeningPrefix = "tolvo serve listening on ";
// The shell's bootstrap page has the same dark ground.
constexpr const char* kFirstPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>starting</title></head>"
    "<body style=\"margin:0;height:100vh;background:#070b12\"></body></html>";

struct Runtime {
  // Also the process group id once the runtime has started; -1 means there is nothing to stop.
  pid_t pid = -1;
  // Read end of the output pipe; read_runtime_output closes it.
  int stdout_fd = -1;
  std::string token;
};

// Shared by two threads without a lock: spawn_runtime fills it before the reader thread starts,
// the reader then only reads the token, and the pid is changed on the main thread alone.
Runtime g_runtime;
WebKitWebView* g_view = nullptr;

// Turns 32 random bytes into 64 hex digits, high half first, so 0xa7 becomes "a7". A failed or
// short read gives an empty string, which spawn_runtime takes as failure.
std::string fresh_token() {
  unsigned char bytes[32];
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) return {};
  std::string hex;
  for (unsigned char byte : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

bool spawn_runtime(const fs::path& root, const fs::path& workspace) {
  g_runtime.token = fresh_token();
  int fds[2];
  if (g_runtime.token.empty() || pipe2(fds, O_CLOEXEC) != 0) return false;
  // Port 0 lets the system pick a free port, which is why the address has to be learnt from the
  // listening line.
  std::vector<std::string> args = {(root / "node" / "node").string(),
                                   (root / "lib" / "cli-entry.js").string(),
                                   "serve",
                                   "--port",
                                   "0",
                                   "--hostname",
                                   "127.0.0.1",
                                   "--require-auth",
                                   "--workspace",
                                   workspace.string(),
                                   "--no-open"};
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  env.push_back("VIZO_CODE_DESKTOP=1");
  env.push_back("VIZO_SERVER_TOKEN=" + g_runtime.token);
  // These hold pointers into the strings of args and env, so neither vector may grow or change
  // from here until the spawn.
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 does not inherit O_CLOEXEC and survives the exec, while both
  // original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, workspace.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which lets stop_runtime signal the
  // group as -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  int rc = posix_spawn(&g_runtime.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the reader would never see the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    g_runtime.pid = -1;
    return false;
  }
  g_runtime.stdout_fd = fds[0];
  return true;
}

void stop_runtime() {
  // Makes a second call harmless, and keeps the negation below from going astray: -1 would become
  // process 1, and 0 would mean this program's own group.
  if (g_runtime.pid <= 0) return;
  kill(-g_runtime.pid, SIGKILL);
  waitpid(g_runtime.pid, nullptr, 0);
  g_runtime.pid = -1;
}

// libcurl takes a return value other than the number of bytes offered as an error and aborts the
// transfer.
size_t append_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Blocks its caller for up to 5 s, so it runs on the reader thread and not in the GTK loop. The
// URL must end in a slash, as the path is simply appended.
bool healthy(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string body;
  std::string health = url + "health?deep=true";
  std::string authorization = "Authorization: Bearer " + g_runtime.token;
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, health.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Bypasses proxies for all hosts, so that proxy variables in the environment cannot divert the
  // loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The body is searched as text, not parsed: a space after the colon would already count as
  // unhealthy. Without a response the status stays 0.
  return rc == CURLE_OK && status == 200 && body.find("\"status\":\"ok\"") != std::string::npos;
}

// Runs once on the main loop and owns the string it is handed.
gboolean load_runtime_page(gpointer data) {
  auto* url = static_cast<std::string*>(data);
  webkit_web_view_load_uri(g_view, url->c_str());
  delete url;
  return G_SOURCE_REMOVE;
}

// Reads the runtime's output to its end, so that the runtime never blocks on
// a full pipe; the listening line sends the page on its way.
void read_runtime_output(int fd) {
  std::string pending;
  bool announced = false;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    if (announced) continue;
    // A read may end in the middle of a line; the rest waits here until its line feed arrives.
    pending.append(buffer, size_t(n));
    for (size_t end; !announced && (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.starts_with(kListeningPrefix)) continue;
      // Set before the probe, so there is one probe at most; if it fails, the first page stays and
      // the output is still drained.
      announced = true;
      std::string url = line.substr(std::string_view(kListeningPrefix).size());
      if (!healthy(url)) {
        std::fprintf(stderr, "bench_bare_webkit: the runtime is not healthy at %s\n", url.c_str());
        continue;
      }
      // WebKit must be called from the GTK thread, so the load is queued there. A fragment is not
      // sent in the HTTP request; the page's own script can read it.
      g_idle_add(load_runtime_page, new std::string(url + "#token=" + g_runtime.token));
    }
  }
  close(fd);
}

// Serves both SIGTERM and the closing of the window. GLib calls it from the main loop, not inside
// a signal handler, so it may wait and call GTK.
gboolean on_terminate(gpointer) {
  stop_runtime();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <runtime-root> <workspace>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  fs::path data = fs::path(g_get_user_data_dir()) / "bare-webkit" / "webkit";
  fs::path cache = fs::path(g_get_user_cache_dir()) / "bare-webkit" / "webkit";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // As in the shell: the web process sandbox cannot start as root.
  webkit_web_context_set_sandbox_enabled(context, geteuid() != 0);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { on_terminate(nullptr); }), nullptr);
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(g_view, kFirstPage, nullptr);

  if (!spawn_runtime(argv[1], argv[2])) {
    std::fprintf(stderr, "bench_bare_webkit: cannot start the runtime\n");
    return 1;
  }
  // Detached because it reads until the pipe ends; main does not wait for it.
  std::thread(read_runtime_output, g_runtime.stdout_fd).detach();
  gtk_main();
  g_object_unref(context);
  return 0;
}
