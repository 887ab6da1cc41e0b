// Start and stop cycles of the shell (the real one on the headless backend)
// whose runtime leaves descendants outside its process group: each shell is
// ended by SIGTERM at a different moment of its first second (before, during
// and after the launch), several at once so that the machine is loaded, and
// every process that carries the cycle's environment afterwards is counted as
// left behind.
//
//   build/default/bench/bench_exit_cycles [cycles] [at_once]

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.h"
#include "support/runtime_root.h"
#include "support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
namespace support = tolvo::testing;
using namespace std::chrono_literals;

namespace {

struct Outcome {
  bool clean_exit = false;
  bool runtime_started = false;
  size_t left = 0;
};

Outcome one_cycle(int cycle) {
  support::TempDir home;
  const fs::path root = home / "runtime";
  support::lay_out_runtime_root(root);
  const std::string marker =
      "TOLVO_EXIT_CYCLE=" + std::to_string(getpid()) + "-" + std::to_string(cycle);
  const fs::path report = home / "report.json";
  std::vector<std::string> entries = {"HOME=" + (home / "").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                      "XDG_RUNTIME_DIR=" + (home / "").string(),
                                      "VIZO_DESKTOP_DISABLE_UPDATES=1",
                                      "VIZO_DESKTOP_RUNTIME_DIR=" + root.string(),
                                      "VIZO_DESKTOP_WORKSPACE=" + (home / "").string(),
                                      "TOLVO_FIXTURE_GRANDCHILD=1",
                                      "TOLVO_FIXTURE_DESCENDANTS=1",
                                      "TOLVO_FIXTURE_REPORT=" + report.string(),
                                      marker};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!text.starts_with("HOME=") && !text.starts_with("XDG_") && !text.starts_with("VIZO_") &&
        !text.starts_with("TOLVO_")) {
      entries.push_back(text);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = TOLVO_BINARY_DIR "/tests/tolvo-headless-shell";
  char* argv[] = {program.data(), nullptr};

  Outcome outcome;
  pid_t shell = 0;
  if (posix_spawn(&shell, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    return outcome;
  }
  // Spread over the first second: before the launch, while it waits for the
  // runtime, and once the runtime is ready.
  std::this_thread::sleep_for(std::chrono::milliseconds((cycle * 137) % 1000));
  kill(shell, SIGTERM);
  int status = 0;
  waitpid(shell, &status, 0);
  outcome.clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  outcome.runtime_started = fs::exists(report);
  // The shell's exit waits for its runtime; a moment for anything on its
  // way out all the same.
  std::this_thread::sleep_for(200ms);
  const std::vector<pid_t> left = support::processes_with_environment(marker);
  outcome.left = left.size();
  for (pid_t pid : left) kill(pid, SIGKILL);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
  const int at_once = argc > 2 ? std::atoi(argv[2]) : 4;
  std::atomic<int> next = 0;
  std::atomic<int> clean = 0;
  std::atomic<int> started = 0;
  std::atomic<int> cycles_leaving = 0;
  std::atomic<size_t> left = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < at_once; ++w) {
    workers.emplace_back([&] {
      for (int cycle; (cycle = next++) < cycles;) {
        const Outcome outcome = one_cycle(cycle);
        clean += outcome.clean_exit;
        started += outcome.runtime_started;
        cycles_leaving += outcome.left > 0;
        left += outcome.left;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::printf("exit cycles: %d (%d at once), clean exits: %d, runtime started in: %d\n", cycles,
              at_once, clean.load(), started.load());
  std::printf("cycles that left processes behind: %d, processes left: %zu\n", cycles_leaving.load(),
              left.load());
  return 0;
}
