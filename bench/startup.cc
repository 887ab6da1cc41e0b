// Cold starts of the real shell on an X server (run it under xvfb-run), with a
// runtime that is healthy at once. For each start it prints the time from the
// spawn to the bootstrap page's first paint (its dark ground appears in the
// window), to runtime-ready (the runtime receives the Web Shell's request,
// which the shell makes right after it announces the ready runtime) and to
// the Web Shell loaded (its page has run and reported); then the peak
// resident memory of the shell process and, apart, of the WebKit processes it
// started. After the last start it measures the CPU time the shell spends
// over the idle period with the ready runtime.
//
// Under Xvfb WebKit composites with Mesa's software renderer, which costs the
// web process much CPU time, also when idle; WEBKIT_DISABLE_COMPOSITING_MODE=1
// in the environment shows the figures without it.
//
//   xvfb-run -a build/default/bench/bench_startup [starts=5] [idle_seconds=60]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/x11_input.h"
#include "fixtures/runtime/runtime_root.h"
#include "platform/json.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tolvo::platform::Json;

const fs::path kShell = fs::path(TOLVO_BINARY_DIR) / "src" / "tolvo-code-desktop";
const fs::path kFixture =
    fs::path(TOLVO_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / "web-shell-runtime.js";
constexpr unsigned long kGtkGround = 0xf6f5f4;
constexpr unsigned long kWebShellGround = 0xf6f7f9;  // the fixture's page

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

pid_t spawn_shell(const std::map<std::string, std::string>& env, const fs::path& log) {
  std::vector<std::string> entries;
  for (char** item = environ; *item; ++item) {
    std::string entry = *item;
    if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = kShell.string();
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A field of /proc/<pid>/status in kB, e.g. VmHWM.
long status_kb(pid_t pid, const std::string& field) {
  std::istringstream in(read_all("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// User and system CPU time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_all(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(pid_t(std::stoi(name)));
  }
  return out;
}

std::string process_name(pid_t pid) {
  std::string comm = read_all("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::optional<int64_t> record_time(const fs::path& record, const std::string& event) {
  std::istringstream in(read_all(record));
  for (std::string line; std::getline(in, line);) {
    Json entry = Json::parse(line, nullptr, false);
    if (entry.is_object() && entry["event"] == event && entry["t"].is_string()) {
      return std::stoll(entry["t"].get<std::string>());
    }
  }
  return std::nullopt;
}

struct Start {
  double first_paint_ms = -1;
  std::string first_page;
  double ready_ms = -1;
  double loaded_ms = -1;
  long shell_peak_kb = 0;
  std::vector<std::pair<std::string, long>> webkit_peak_kb;
};

template <class F>
bool wait_until(F done, std::chrono::seconds limit, std::chrono::milliseconds step) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

double ms_since(int64_t start, int64_t then) { return double(then - start) / 1e6; }

std::optional<Start> cold_start(int idle_seconds, bool measure_idle) {
  char pattern[] = "/tmp/tolvo-bench-XXXXXX";
  if (!mkdtemp(pattern)) return std::nullopt;
  fs::path home = pattern;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  fs::create_directories(home / "workspace");
  tolvo::testing::lay_out_runtime_root(home / "runtime", kFixture);
  std::string h = home.string();
  std::map<std::string, std::string> env = {{"HOME", h},
                                            {"XDG_CONFIG_HOME", h + "/.config"},
                                            {"XDG_DATA_HOME", h + "/.local/share"},
                                            {"XDG_CACHE_HOME", h + "/.cache"},
                                            {"XDG_STATE_HOME", h + "/.local/state"},
                                            {"XDG_RUNTIME_DIR", h + "/run"},
                                            {"VIZO_DESKTOP_RUNTIME_DIR", h + "/runtime"},
                                            {"VIZO_DESKTOP_WORKSPACE", h + "/workspace"},
                                            {"VIZO_DESKTOP_DISABLE_UPDATES", "1"},
                                            {"TOLVO_E2E_RECORD", h + "/record.jsonl"}};
  Start result;
  int64_t spawned = now_ns();
  pid_t shell = spawn_shell(env, home / "shell.log");
  if (shell < 0) return std::nullopt;

  // The first colour that is neither the unmapped window nor GTK's empty
  // ground is the first paint of a page: the bootstrap page's dark ground, or
  // the Web Shell when it came first.
  std::optional<unsigned long> window;
  bool painted = wait_until(
      [&] {
        if (!window) window = tolvo::testing::x11::find_window("TOLVO Code");
        if (!window) return false;
        auto colour = tolvo::testing::x11::pixel(*window, 640, 800);
        if (!colour || *colour == 0x000000 || *colour == kGtkGround) return false;
        result.first_paint_ms = ms_since(spawned, now_ns());
        int r = int(*colour >> 16), g = int((*colour >> 8) & 0xff), b = int(*colour & 0xff);
        char name[64];
        if (*colour == kWebShellGround) {
          std::snprintf(name, sizeof name, "Web Shell");
        } else if (r + g + b < 96) {
          std::snprintf(name, sizeof name, "bootstrap page, #%06lx", *colour);
        } else {
          std::snprintf(name, sizeof name, "#%06lx", *colour);
        }
        result.first_page = name;
        return true;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(2));
  bool loaded = wait_until([&] { return record_time(home / "record.jsonl", "page").has_value(); },
                           std::chrono::seconds(60), std::chrono::milliseconds(10));
  if (painted && loaded) {
    result.ready_ms = ms_since(spawned, *record_time(home / "record.jsonl", "request"));
    result.loaded_ms = ms_since(spawned, *record_time(home / "record.jsonl", "page"));
  }

  if (measure_idle && loaded) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<pid_t> webkit = children_of(shell);
    long shell_before = cpu_ticks(shell);
    std::map<pid_t, long> webkit_before;
    for (pid_t pid : webkit) webkit_before[pid] = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double tick_ms = 1000.0 / double(sysconf(_SC_CLK_TCK));
    std::printf("idle %d s with a ready runtime: shell %.0f ms CPU", idle_seconds,
                double(cpu_ticks(shell) - shell_before) * tick_ms);
    for (pid_t pid : webkit) {
      std::printf(", %s %.0f ms", process_name(pid).c_str(),
                  double(cpu_ticks(pid) - webkit_before[pid]) * tick_ms);
    }
    std::printf("\n");
  }

  result.shell_peak_kb = status_kb(shell, "VmHWM");
  for (pid_t pid : children_of(shell)) {
    std::string name = process_name(pid);
    if (name.starts_with("WebKit"))
      result.webkit_peak_kb.emplace_back(name, status_kb(pid, "VmHWM"));
  }
  kill(shell, SIGTERM);
  waitpid(shell, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  if (!painted || !loaded) return std::nullopt;
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int starts = argc > 1 ? std::atoi(argv[1]) : 5;
  int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup: no display; run it under xvfb-run\n");
    return 1;
  }
  std::vector<double> paint, ready, loaded;
  std::vector<double> peak;
  for (int i = 0; i < starts; ++i) {
    auto start = cold_start(idle_seconds, i + 1 == starts);
    if (!start) {
      std::fprintf(stderr, "start %d: the Web Shell did not load\n", i + 1);
      return 1;
    }
    std::printf(
        "start %d: first paint %.0f ms (%s), runtime-ready %.0f ms, Web Shell loaded "
        "%.0f ms; peak RSS shell %ld kB",
        i + 1, start->first_paint_ms, start->first_page.c_str(), start->ready_ms, start->loaded_ms,
        start->shell_peak_kb);
    for (const auto& [name, kb] : start->webkit_peak_kb) {
      std::printf(", %s %ld kB", name.c_str(), kb);
    }
    std::printf("\n");
    paint.push_back(start->first_paint_ms);
    ready.push_back(start->ready_ms);
    loaded.push_back(start->loaded_ms);
    peak.push_back(double(start->shell_peak_kb));
  }
  std::printf(
      "median of %d cold starts: first paint %.0f ms, runtime-ready %.0f ms, "
      "Web Shell loaded %.0f ms, shell peak RSS %.0f kB\n",
      starts, median(paint), median(ready), median(loaded), median(peak));
  return 0;
}
