// Cold starts of the real shell beside bench_bare_webkit, a bare GTK 3 +
// WebKitGTK 4.1 program that does the same start-up work, on an X server (run
// it under xvfb-run). The two start in turn, pair by pair, under both
// compositing policies, and every figure prints with its ratio to the bare
// program in the same run.
//
// Each pair starts each program twice, with the end-to-end fixture runtime
// (startup_runtime.js):
//   held back: the runtime writes its listening line only after 3 s, so the
//     first page is the bootstrap page (in the bare program a plain page of
//     the same dark ground); the figure is the time from the spawn until that
//     ground is in the window.
//   ready at once: the times from the spawn to the runtime's listening line,
//     to runtime-ready (the runtime has answered the health probe healthy),
//     to the Web Shell loaded (its script has run and reported) and to the
//     Web Shell painted (its ground is in the window); the peak memory of the
//     UI process and of the WebKit processes; the CPU time all of them used
//     until their CPU use settled, then their CPU and wakeups per second over
//     an idle window; and the time from SIGTERM to the UI process until every
//     runtime process is reaped.
//
// The policy is chosen through WebKit's own variables,
// WEBKIT_DISABLE_COMPOSITING_MODE=1 (off) and WEBKIT_FORCE_COMPOSITING_MODE=1
// (on); what each web process really did is read off its threads and printed.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/default/bench/bench_startup [pairs=5]
//   [idle_seconds=20]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/x11_input.h"
#include "platform/json.h"
#include "support/processes.h"
#include "support/runtime_root.h"
#include "support/temp_dir.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace support = tolvo::testing;
using Clock = std::chrono::steady_clock;
using tolvo::platform::Json;

const fs::path kRuntime = fs::path(TOLVO_SOURCE_DIR) / "bench" / "startup_runtime.js";
constexpr int kHeldBackMs = 3000;
// Near the bottom of the 1280 × 820 page, clear of the bootstrap page's card.
constexpr int kProbeX = 640, kProbeY = 800;
constexpr unsigned long kWebShellGround = 0xf6f7f9;  // the fixture's page
constexpr auto kPaintLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(60);
constexpr double kSettledCpu = 0.03;  // of a core
constexpr auto kStopLimit = std::chrono::seconds(10);

struct Program {
  const char* name;
  fs::path binary;
  const char* title;
  bool is_shell;
};
// The bare program's title is its own (bare_webkit.cc).
const std::array<Program, 2> kPrograms = {{
    {"shell", fs::path(TOLVO_BINARY_DIR) / "src" / "tolvo-code-desktop", "TOLVO Code", true},
    {"bare", fs::path(TOLVO_BINARY_DIR) / "bench" / "bench_bare_webkit", "bare WebKitGTK", false},
}};

struct Policy {
  const char* name;
  const char* variable;  // set to 1
  const char* opposite;  // removed
  bool compositing;
};
const std::array<Policy, 2> kPolicies = {{
    {"compositing off", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE", false},
    {"compositing on", "WEBKIT_FORCE_COMPOSITING_MODE", "WEBKIT_DISABLE_COMPOSITING_MODE", true},
}};

// The process kinds figures are kept for, in print order; "other" (e.g. a
// sandbox helper) counts only in the totals.
const std::array<const char*, 4> kKinds = {"UI", "WebKit web", "WebKit network", "runtime"};

struct Row {
  std::string name;
  const char* unit;
};

std::vector<Row> rows() {
  std::vector<Row> out = {{"bootstrap page painted", "ms"}, {"runtime listening", "ms"},
                          {"runtime ready", "ms"},          {"ready after listening", "ms"},
                          {"Web Shell loaded", "ms"},       {"Web Shell painted", "ms"}};
  for (const char* kind : {"UI", "WebKit web", "WebKit network"}) {
    out.push_back({std::string("peak memory ") + kind, "MB"});
  }
  out.push_back({"CPU settled after paint", "s"});
  out.push_back({"CPU until settled, all", "s"});
  for (const char* kind : kKinds) out.push_back({std::string("idle CPU ") + kind, "% core"});
  out.push_back({"idle CPU all", "% core"});
  for (const char* kind : kKinds) out.push_back({std::string("idle wakeups ") + kind, "/s"});
  out.push_back({"idle wakeups all", "/s"});
  out.push_back({"SIGTERM to runtime reaped", "ms"});
  out.push_back({"SIGTERM to UI exited", "ms"});
  return out;
}

struct Figures {
  std::map<std::string, double> values;
  std::string compositing;  // as observed in the web process
};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double ms_between(int64_t from, int64_t to) { return double(to - from) / 1e6; }

std::string proc_path(pid_t pid, const std::string& name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

// The ids of a process's threads.
std::vector<std::string> tasks_of(pid_t pid) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(proc_path(pid, "task"), error)) {
    out.push_back(entry.path().filename().string());
  }
  return out;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& task : tasks_of(pid)) {
    std::string list = support::read_proc(proc_path(pid, "task/" + task + "/children"));
    const char* at = list.c_str();
    for (char* end; long child = std::strtol(at, &end, 10); at = end) out.push_back(pid_t(child));
  }
  return out;
}

std::string comm_of(const std::string& path) {
  std::string comm = support::read_proc(path);
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// A number field of a /proc status text, e.g. VmHWM (in kB).
long status_field(const std::string& status, const std::string& field) {
  auto at = status.find("\n" + field + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + field.size() + 2);
}

// User and system time of the whole process, threads that have ended included.
long cpu_ticks(pid_t pid) {
  std::string stat = support::read_proc(proc_path(pid, "stat"));
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  const char* at = stat.c_str() + close + 2;
  long utime = 0, stime = 0;
  for (int field = 3; *at; ++field) {
    if (field == 14) utime = std::atol(at);
    if (field == 15) {
      stime = std::atol(at);
      break;
    }
    at = std::strchr(at, ' ');
    if (!at) break;
    ++at;
  }
  return utime + stime;
}

struct Process {
  pid_t pid;
  std::string kind;
  size_t parent;  // index in the tree
};

// The UI process and everything below it. The runtime is the runtime's
// process, what descends from it, and what stands between it and the UI
// process (a supervisor holding it) with that one's other descendants.
std::vector<Process> process_tree(pid_t ui, pid_t runtime) {
  std::vector<Process> out = {{ui, "UI", 0}};
  for (size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : children_of(out[i].pid)) {
      std::string comm = comm_of(proc_path(child, "comm"));
      std::string kind = child == runtime                    ? "runtime"
                         : comm.starts_with("WebKitWebProc") ? "WebKit web"
                         : comm.starts_with("WebKitNetwork") ? "WebKit network"
                                                             : "other";
      out.push_back({child, kind, i});
    }
  }
  for (const auto& process : out) {
    if (process.pid != runtime) continue;
    for (size_t up = process.parent; up != 0; up = out[up].parent) out[up].kind = "runtime";
  }
  // Parents come before their children.
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[out[i].parent].kind == "runtime") out[i].kind = "runtime";
  }
  return out;
}

// Compositing shows in the web process as its compositor threads, and GL on
// Mesa's software renderer as llvmpipe threads.
std::string compositing_of(const std::vector<Process>& tree) {
  bool compositor = false, llvmpipe = false, web = false;
  for (const auto& process : tree) {
    if (process.kind != "WebKit web") continue;
    web = true;
    for (const auto& task : tasks_of(process.pid)) {
      std::string name = comm_of(proc_path(process.pid, "task/" + task + "/comm"));
      compositor |= name.ends_with("Compositor");
      llvmpipe |= name.starts_with("llvmpipe");
    }
  }
  if (!web) return "no web process";
  if (!compositor) return "off";
  return llvmpipe ? "on, GL on llvmpipe" : "on";
}

// The fixture's first record of `event`; its "t" is the monotonic clock in ns.
std::optional<Json> record(const fs::path& file, const std::string& event) {
  std::string text = support::read_file(file);
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    Json entry = Json::parse(text.substr(at, end - at), nullptr, false);
    if (entry.is_object() && entry["event"] == event && entry["t"].is_string()) return entry;
  }
  return std::nullopt;
}

int64_t record_ns(const Json& entry) { return std::stoll(entry["t"].get<std::string>()); }

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit, std::chrono::microseconds step) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// GTK caches its choice of visuals on the root window. Under Xvfb a start
// that finds an earlier program's cache often loads its page about half a
// second later, the shell and the bare program alike; without the cache every
// start is the display's first GTK program.
void forget_gdk_visuals() {
  static Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  Atom visuals = XInternAtom(display, "GDK_VISUALS", True);
  if (visuals != 0) XDeleteProperty(display, DefaultRootWindow(display), visuals);
  XSync(display, False);
}

struct Launch {
  pid_t ui = -1;
  int64_t spawned = 0;
  fs::path record, log;
};

std::expected<Launch, std::string> launch(const Program& program, const Policy& policy,
                                          const support::TempDir& home, int listen_delay_ms) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  fs::create_directories(home / "workspace");
  support::lay_out_runtime_root(home / "runtime", kRuntime);
  const std::string h = (home / "").string();
  Launch out{.record = home / "record.jsonl", .log = home / "program.log"};
  const std::map<std::string, std::string> env = {
      {"HOME", h},
      {"XDG_CONFIG_HOME", h + ".config"},
      {"XDG_DATA_HOME", h + ".local/share"},
      {"XDG_CACHE_HOME", h + ".cache"},
      {"XDG_STATE_HOME", h + ".local/state"},
      {"XDG_RUNTIME_DIR", h + "run"},
      {"VIZO_DESKTOP_RUNTIME_DIR", h + "runtime"},
      {"VIZO_DESKTOP_WORKSPACE", h + "workspace"},
      {"VIZO_DESKTOP_DISABLE_UPDATES", "1"},
      {"TOLVO_E2E_RECORD", out.record.string()},
      {"TOLVO_E2E_LISTEN_DELAY_MS", std::to_string(listen_delay_ms)},
      {policy.variable, "1"}};
  std::vector<std::string> entries;
  for (char** item = environ; *item; ++item) {
    std::string entry = *item;
    std::string name = entry.substr(0, entry.find('='));
    if (!env.contains(name) && name != policy.opposite) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = {program.binary.string()};
  if (!program.is_shell) args.insert(args.end(), {h + "runtime", h + "workspace"});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  forget_gdk_visuals();
  out.spawned = now_ns();
  int rc = posix_spawn(&out.ui, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected("cannot start " + args[0] + ": " + std::strerror(rc));
  return out;
}

// When the colour at the probe point first satisfies `wanted`.
std::optional<int64_t> painted(const Program& program, bool (*wanted)(unsigned long)) {
  std::optional<unsigned long> window;
  int64_t seen = 0;
  bool ok = wait_until(
      [&] {
        if (!window) window = tolvo::testing::x11::find_window(program.title);
        if (!window) return false;
        auto colour = tolvo::testing::x11::pixel(*window, kProbeX, kProbeY);
        seen = now_ns();
        return colour && wanted(*colour);
      },
      kPaintLimit, std::chrono::milliseconds(2));
  if (!ok) return std::nullopt;
  return seen;
}

// The bootstrap page's ground, under its gradients; an unpainted window is black.
bool dark_ground(unsigned long colour) {
  int r = int(colour >> 16), g = int((colour >> 8) & 0xff), b = int(colour & 0xff);
  return colour != 0 && r + g + b < 96;
}
bool web_shell_ground(unsigned long colour) { return colour == kWebShellGround; }

// Reaps whatever has ended among this process's children; orphans of the
// started programs come here too (this process is their subreaper).
template <class F>
void reap_children(F on_reaped) {
  for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) on_reaped(pid);
}

// Waits for every child of this process to end and reaps it; what is still
// there after the stop limit is killed.
void end_all() {
  auto deadline = Clock::now() + kStopLimit;
  for (;;) {
    reap_children([](pid_t) {});
    std::vector<pid_t> left = children_of(getpid());
    if (left.empty()) return;
    if (Clock::now() > deadline) {
      for (pid_t pid : left) kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Stopped {
  double runtime_reaped_ms = 0;
  double ui_exited_ms = 0;
  std::vector<pid_t> left_behind;
};

// SIGTERM, as a desktop session sends it, then waits for the UI process and
// every runtime process to be gone.
Stopped stop(pid_t ui, const std::vector<pid_t>& runtime) {
  Stopped out;
  const int64_t sent = now_ns();
  kill(ui, SIGTERM);
  std::set<pid_t> waiting(runtime.begin(), runtime.end());
  bool ui_running = true;
  wait_until(
      [&] {
        reap_children([&](pid_t pid) {
          if (pid != ui) return;
          ui_running = false;
          out.ui_exited_ms = ms_between(sent, now_ns());
        });
        std::erase_if(waiting, [&](pid_t pid) {
          if (kill(pid, 0) == 0 || errno != ESRCH) return false;
          out.runtime_reaped_ms = ms_between(sent, now_ns());
          return true;
        });
        return !ui_running && waiting.empty();
      },
      kStopLimit, std::chrono::microseconds(100));
  out.left_behind.assign(waiting.begin(), waiting.end());
  for (pid_t pid : out.left_behind) kill(pid, SIGKILL);
  end_all();
  return out;
}

std::vector<pid_t> runtime_processes(const std::vector<Process>& tree) {
  std::vector<pid_t> out;
  for (const auto& process : tree) {
    if (process.kind == "runtime") out.push_back(process.pid);
  }
  return out;
}

// Kills a start that failed, with everything it started.
void abandon(pid_t ui, pid_t runtime) {
  for (const auto& process : process_tree(ui, runtime)) kill(process.pid, SIGKILL);
  end_all();
}

std::string failure(const Launch& started, const std::string& what) {
  std::string log = support::read_file(started.log);
  if (log.size() > 2000) log = "..." + log.substr(log.size() - 2000);
  return what + (log.empty() ? "" : "; its output:\n" + log);
}

std::expected<Figures, std::string> held_back_start(const Program& program, const Policy& policy) {
  support::TempDir home;
  auto started = launch(program, policy, home, kHeldBackMs);
  if (!started) return std::unexpected(started.error());
  auto dark = painted(program, dark_ground);
  std::optional<Json> runtime;
  wait_until([&] { return (runtime = record(started->record, "started")).has_value(); },
             std::chrono::seconds(dark ? 10 : 0), std::chrono::milliseconds(10));
  const pid_t runtime_pid = runtime ? pid_t((*runtime)["pid"].get<int>()) : 0;
  if (!dark || !runtime) {
    abandon(started->ui, runtime_pid);
    return std::unexpected(failure(*started, "the bootstrap page was not painted"));
  }
  if (record(started->record, "request")) {
    abandon(started->ui, runtime_pid);
    return std::unexpected("the runtime was not held back until the bootstrap page was painted");
  }
  Figures out;
  out.values["bootstrap page painted"] = ms_between(started->spawned, *dark);
  auto tree = process_tree(started->ui, runtime_pid);
  out.compositing = compositing_of(tree);
  if (!stop(started->ui, runtime_processes(tree)).left_behind.empty()) {
    return std::unexpected(failure(*started, "a launching runtime outlived SIGTERM"));
  }
  return out;
}

// What each thread of a start has used so far: its CPU time in ns and its
// wakeups (each time a thread blocks it is later woken once), by "pid/tid".
struct ThreadUsage {
  std::string kind;
  double cpu_ns = 0;
  double wakeups = 0;
};
using Usage = std::map<std::string, ThreadUsage>;

Usage usage_of(const std::vector<Process>& tree) {
  Usage out;
  for (const auto& process : tree) {
    for (const auto& task : tasks_of(process.pid)) {
      const std::string thread = std::to_string(process.pid) + "/" + task;
      const std::string dir = proc_path(process.pid, "task/" + task + "/");
      const std::string schedstat = support::read_proc(dir + "schedstat");
      const std::string status = support::read_proc(dir + "status");
      if (schedstat.empty() || status.empty()) continue;  // the thread has just ended
      out[thread] = {process.kind, std::atof(schedstat.c_str()),
                     double(status_field(status, "voluntary_ctxt_switches"))};
    }
  }
  return out;
}

long total_ticks(const std::vector<Process>& tree) {
  long sum = 0;
  for (const auto& process : tree) sum += cpu_ticks(process.pid);
  return sum;
}

std::expected<Figures, std::string> ready_start(const Program& program, const Policy& policy,
                                                int idle_seconds) {
  support::TempDir home;
  auto started = launch(program, policy, home, 0);
  if (!started) return std::unexpected(started.error());
  const double tick_ms = 1000.0 / double(sysconf(_SC_CLK_TCK));
  Figures out;
  auto shown = painted(program, web_shell_ground);
  std::optional<Json> loaded;
  wait_until([&] { return (loaded = record(started->record, "page")).has_value(); },
             std::chrono::seconds(shown ? 30 : 0), std::chrono::milliseconds(10));
  auto listening = record(started->record, "started");  // written just before the line
  auto ready = record(started->record, "health");
  if (!shown || !loaded || !listening || !ready) {
    abandon(started->ui, listening ? pid_t((*listening)["pid"].get<int>()) : 0);
    return std::unexpected(failure(*started, "the Web Shell did not load and paint"));
  }
  if ((*ready)["status"] != 200) {
    abandon(started->ui, pid_t((*listening)["pid"].get<int>()));
    return std::unexpected("the runtime's first answer to the health probe was not healthy");
  }
  const int64_t t0 = started->spawned;
  out.values["runtime listening"] = ms_between(t0, record_ns(*listening));
  out.values["runtime ready"] = ms_between(t0, record_ns(*ready));
  out.values["ready after listening"] = ms_between(record_ns(*listening), record_ns(*ready));
  out.values["Web Shell loaded"] = ms_between(t0, record_ns(*loaded));
  out.values["Web Shell painted"] = ms_between(t0, *shown);

  const pid_t runtime = pid_t((*listening)["pid"].get<int>());
  std::map<pid_t, std::pair<std::string, long>> peaks;
  auto note_peaks = [&](const std::vector<Process>& tree) {
    for (const auto& process : tree) {
      long kb = status_field(support::read_proc(proc_path(process.pid, "status")), "VmHWM");
      auto& [kind, peak] = peaks[process.pid];
      kind = process.kind;
      peak = std::max(peak, kb);
    }
  };

  // The idle window opens once the burst after the paint is over: three
  // seconds in a row in which all the processes together used less than
  // kSettledCpu of a core.
  auto tree = process_tree(started->ui, runtime);
  note_peaks(tree);
  long before = total_ticks(tree);
  int quiet_seconds = 0;
  const auto settling = Clock::now();
  while (quiet_seconds < 3 && Clock::now() - settling < kSettleLimit) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    tree = process_tree(started->ui, runtime);
    note_peaks(tree);
    long now = total_ticks(tree);
    quiet_seconds = double(now - before) * tick_ms < kSettledCpu * 1000 ? quiet_seconds + 1 : 0;
    before = now;
  }
  if (quiet_seconds < 3) {
    std::printf("  (%s: the CPU use did not settle within %lld s)\n", program.name,
                static_cast<long long>(kSettleLimit.count()));
  }
  out.values["CPU settled after paint"] =
      std::chrono::duration<double>(Clock::now() - settling).count();
  out.values["CPU until settled, all"] = double(before) * tick_ms / 1000;

  tree = process_tree(started->ui, runtime);
  Usage idle_start = usage_of(tree);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  Usage idle_end = usage_of(tree);
  // Threads that ended within the window are not counted; those that began
  // count whole.
  std::map<std::string, ThreadUsage> idle;
  for (const auto& [thread, end] : idle_end) {
    auto start = idle_start.find(thread);
    for (const std::string& kind : {end.kind, std::string("all")}) {
      idle[kind].cpu_ns += end.cpu_ns - (start != idle_start.end() ? start->second.cpu_ns : 0);
      idle[kind].wakeups += end.wakeups - (start != idle_start.end() ? start->second.wakeups : 0);
    }
  }
  for (const auto& [kind, used] : idle) {
    if (kind == "other") continue;
    out.values["idle CPU " + kind] = used.cpu_ns / 1e7 / idle_seconds;
    out.values["idle wakeups " + kind] = used.wakeups / idle_seconds;
  }

  tree = process_tree(started->ui, runtime);
  note_peaks(tree);
  for (const auto& [pid, peak] : peaks) {
    if (peak.first != "runtime" && peak.first != "other") {
      out.values["peak memory " + peak.first] += double(peak.second) / 1024.0;
    }
  }
  out.compositing = compositing_of(tree);

  Stopped stopped = stop(started->ui, runtime_processes(tree));
  if (!stopped.left_behind.empty()) {
    return std::unexpected(failure(*started, std::to_string(stopped.left_behind.size()) +
                                                 " runtime processes outlived SIGTERM"));
  }
  out.values["SIGTERM to runtime reaped"] = stopped.runtime_reaped_ms;
  out.values["SIGTERM to UI exited"] = stopped.ui_exited_ms;
  return out;
}

// Three significant digits, or whole numbers from 100 on.
std::string figure_text(double value) {
  char text[32];
  const double size = std::abs(value);
  std::snprintf(text, sizeof text,
                size >= 100  ? "%.0f"
                : size >= 10 ? "%.1f"
                : size >= 1  ? "%.2f"
                             : "%.3f",
                value);
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_start(const Program& program, const Policy& policy, int pair, const Figures& figures) {
  std::printf("pair %d, %s, %s (compositing %s):", pair, policy.name, program.name,
              figures.compositing.c_str());
  for (const Row& row : rows()) {
    auto at = figures.values.find(row.name);
    if (at == figures.values.end()) continue;
    std::printf(" %s %s %s;", row.name.c_str(), figure_text(at->second).c_str(), row.unit);
  }
  std::printf("\n");
  if ((figures.compositing != "off") != policy.compositing) {
    std::printf("  note: %s asked for %s, its web process ran with compositing %s\n", program.name,
                policy.name, figures.compositing.c_str());
  }
  std::fflush(stdout);
}

// One policy's starts: [pair][program] → figures of both kinds of start.
using Results = std::vector<std::array<Figures, 2>>;

void print_summary(const Policy& policy, const Results& results) {
  std::set<std::string> seen[2];
  for (const auto& pair : results) {
    for (int p = 0; p < 2; ++p) seen[p].insert(pair[p].compositing);
  }
  auto list = [](const std::set<std::string>& modes) {
    std::string out;
    for (const auto& mode : modes) out += (out.empty() ? "" : " / ") + mode;
    return out;
  };
  std::printf("\n%s (observed: shell %s; bare %s), medians of %zu interleaved pairs\n", policy.name,
              list(seen[0]).c_str(), list(seen[1]).c_str(), results.size());
  std::printf("  %-34s %9s %9s   %s\n", "figure", "shell", "bare", "shell/bare (pair range)");
  for (const Row& row : rows()) {
    std::vector<double> values[2], ratios;
    for (const auto& pair : results) {
      auto shell = pair[0].values.find(row.name), bare = pair[1].values.find(row.name);
      if (shell == pair[0].values.end() || bare == pair[1].values.end()) continue;
      values[0].push_back(shell->second);
      values[1].push_back(bare->second);
      if (bare->second > 0) ratios.push_back(shell->second / bare->second);
    }
    if (values[0].empty()) continue;
    std::string label = row.name + " (" + row.unit + ")";
    std::printf("  %-34s %9s %9s   ", label.c_str(), figure_text(median(values[0])).c_str(),
                figure_text(median(values[1])).c_str());
    if (ratios.empty()) {
      std::printf("-\n");
    } else {
      auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf("%.2f (%.2f-%.2f)\n", median(ratios), *low, *high);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (pairs < 1 || idle_seconds < 1) {
    std::fprintf(stderr, "usage: %s [pairs=5] [idle_seconds=20]\n", argv[0]);
    return 2;
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup: no display; run it under xvfb-run\n");
    return 1;
  }
  // Runtime processes whose parent has ended come here, to be reaped and counted.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::array<Results, kPolicies.size()> results;
  for (int pair = 0; pair < pairs; ++pair) {
    for (size_t p = 0; p < kPolicies.size(); ++p) {
      const Policy& policy = kPolicies[p];
      std::array<Figures, 2> figures;
      // The order alternates, so that a drift of the machine's speed falls on both.
      for (int turn = 0; turn < 2; ++turn) {
        const int which = (pair + turn) % 2;
        const Program& program = kPrograms[which];
        auto held = held_back_start(program, policy);
        auto ready = held ? ready_start(program, policy, idle_seconds) : held;
        if (!ready) {
          std::fprintf(stderr, "bench_startup: %s, %s: %s\n", program.name, policy.name,
                       ready.error().c_str());
          return 1;
        }
        figures[which] = std::move(*ready);
        figures[which].values.merge(held->values);
        print_start(program, policy, pair + 1, figures[which]);
      }
      results[p].push_back(std::move(figures));
    }
  }
  for (size_t p = 0; p < kPolicies.size(); ++p) print_summary(kPolicies[p], results[p]);
  return 0;
}
