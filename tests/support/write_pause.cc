/*
 * Opens a hardware write breakpoint through perf_event_open and has each hit raise SIGTRAP on the
 * thread that did the write. The constructor resets the process-wide atomics, installs the handler
 * and then opens the event. The handler counts hits and, at the chosen one, sleeps in place until
 * resume() or the time limit. Test and handler share nothing but these atomics, so a second watch
 * would overwrite the state of the first.
 */
#include "support/write_pause.h"

#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace tolvo::testing {
namespace {

#ifndef TRAP_PERF
#define TRAP_PERF 6
#endif

// Shared with the signal handler, hence plain lock-free atomics.
std::atomic<int> hits{0};
std::atomic<int> pause_at{0};  // 0: no watch
std::atomic<bool> paused{false};
std::atomic<bool> resumed{false};
std::atomic<int64_t> longest_ns{0};

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Runs on the writing thread right after its write.
void on_trap(int, siginfo_t* info, void*) {
  // The count rises only for a perf trap while a watch is set. With pause_at 2 the first hit makes
  // hits 1 and returns, the second makes it 2 and pauses, a third makes it 3 and returns.
  if (info->si_code != TRAP_PERF || pause_at.load() == 0 || ++hits != pause_at.load()) return;
  paused = true;
  const int64_t until = monotonic_ns() + longest_ns.load();
  const timespec step{0, 1'000'000};
  while (!resumed.load() && monotonic_ns() < until) nanosleep(&step, nullptr);
}

}  // namespace

WritePause::WritePause(const void* address, int nth, std::chrono::milliseconds longest) {
  hits = 0;
  paused = false;
  resumed = false;
  longest_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(longest).count();
  // Set after the resets, so a handler that sees a nonzero value also finds a fresh count and
  // flags.
  pause_at = nth;
  // Stays installed: a trap still on its way when the watch ends finds no
  // watch and returns.
  struct sigaction action {};
  action.sa_sigaction = on_trap;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGTRAP, &action, nullptr);

  perf_event_attr attr{};
  attr.type = PERF_TYPE_BREAKPOINT;
  attr.size = sizeof attr;
  attr.bp_type = HW_BREAKPOINT_W;
  attr.bp_addr = reinterpret_cast<uint64_t>(address);
  attr.bp_len = HW_BREAKPOINT_LEN_8;
  attr.sample_period = 1;
  attr.inherit = 1;
  attr.sigtrap = 1;
  // The kernel refuses sigtrap with EINVAL unless this is set too.
  attr.remove_on_exec = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  fd_ = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
  if (fd_ < 0) {
    unavailable_ = "no hardware watchpoint here: " + std::string(std::strerror(errno));
    pause_at = 0;
  }
}

WritePause::~WritePause() {
  resume();
  if (fd_ >= 0) close(fd_);
  pause_at = 0;
}

bool WritePause::wait_until_paused(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!paused.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WritePause::resume() { resumed = true; }

}  // namespace tolvo::testing
