// How fast the standard-output reader takes a stream into the runtime log,
// against the same data copied into a file by cat, the two run in turn in
// the same process so that both see the same machine. Prints wall time, the
// reader thread's CPU time per MB, and both as ratios to cat's wall time.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/child_slot.h"
#include "runtime/listening_channel.h"
#include "runtime/output_capture.h"
#include "runtime/process_group.h"
#include "scratch_dir.h"

namespace runtime = tolvo::runtime;
namespace bench = tolvo::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Times {
  double wall = -1;  // seconds; negative when the round failed
  double cpu = 0;    // seconds of user and system time
};

runtime::ProcessGroupCommand cat_command(const std::string& script, bool piped) {
  runtime::ProcessGroupCommand command;
  command.command.program = "/bin/sh";
  command.command.arguments = {"-c", script};
  command.command.stdin_mode = runtime::Stdio::null;
  command.command.stdout_mode = piped ? runtime::Stdio::piped : runtime::Stdio::inherit;
  command.command.stderr_mode = runtime::Stdio::inherit;
  return command;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void end_child(runtime::ProcessGroupChild& child) {
  (void)runtime::wait_process_group(child);
  runtime::close_child_handles(child.process);
  runtime::close_job_handles(child);
}

// cat copying the data into a file; its CPU time is the shell's and cat's.
Times cat_times(const std::filesystem::path& data, const std::filesystem::path& copy) {
  std::filesystem::remove(copy);
  const double cpu_before = children_cpu_seconds();
  const auto start = Clock::now();
  auto child = runtime::spawn_process_group(
      cat_command("exec cat '" + data.string() + "' > '" + copy.string() + "'", false));
  if (!child) return {};
  end_child(*child);
  return {seconds_since(start), children_cpu_seconds() - cpu_before};
}

// cat writing the data into a pipe that the standard-output reader logs; the
// CPU time is the reader thread's.
Times reader_times(const std::filesystem::path& data, const std::filesystem::path& log_path) {
  std::filesystem::remove(log_path);
  auto log = runtime::open_runtime_log(log_path);
  if (!log) return {};
  auto output = std::make_shared<runtime::RuntimeOutputBuffer>();
  auto [sender, receiver] = runtime::make_listening_channel();
  const auto start = Clock::now();
  auto child = runtime::spawn_process_group(cat_command("exec cat '" + data.string() + "'", true));
  if (!child) return {};
  double cpu = 0;
  std::thread reader(
      [&, sender = std::move(sender), pipe = std::move(child->process.stdout_pipe)]() mutable {
        const double before = thread_cpu_seconds();
        runtime::read_runtime_stdout(std::move(sender), output, *log, std::move(pipe));
        cpu = thread_cpu_seconds() - before;
      });
  reader.join();
  const double elapsed = seconds_since(start);
  end_child(*child);
  return {elapsed, cpu};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const int rounds = 5;
  bench::ScratchDir dir;
  const auto data = dir / "output.txt";
  {
    std::ofstream out(data, std::ios::binary);
    for (long i = 0; i < lines; ++i) {
      out << "2026-01-01T00:00:00.000Z info request " << i
          << " GET /api/files?path=src%2Fmain served in 3 ms\n";
    }
  }
  const double megabytes = static_cast<double>(std::filesystem::file_size(data)) / 1e6;

  std::vector<double> cat_wall, cat_cpu, reader_wall, reader_cpu, wall_ratio, cpu_ratio;
  for (int i = 0; i < rounds; ++i) {
    const Times cat = cat_times(data, dir / "copy.txt");
    const Times reader = reader_times(data, dir / "runtime.log");
    if (cat.wall < 0 || reader.wall < 0) {
      std::fprintf(stderr, "a round failed\n");
      return 1;
    }
    cat_wall.push_back(cat.wall);
    cat_cpu.push_back(cat.cpu);
    reader_wall.push_back(reader.wall);
    reader_cpu.push_back(reader.cpu);
    // Pair by pair, so a drift of the machine's speed between rounds cancels.
    wall_ratio.push_back(reader.wall / cat.wall);
    cpu_ratio.push_back(reader.cpu / cat.wall);
  }
  std::printf("%ld lines, %.1f MB, median of %d rounds, cat and the reader in turn\n", lines,
              megabytes, rounds);
  std::printf("  cat into a file:        %12.0f lines/s  %8.1f MB/s  %6.2f ms CPU/MB\n",
              lines / median(cat_wall), megabytes / median(cat_wall),
              1e3 * median(cat_cpu) / megabytes);
  std::printf("  stdout reader into log: %12.0f lines/s  %8.1f MB/s  %6.2f ms CPU/MB\n",
              lines / median(reader_wall), megabytes / median(reader_wall),
              1e3 * median(reader_cpu) / megabytes);
  std::printf("  reader against cat's wall time: %.1fx its wall time, %.1fx in CPU time\n",
              median(wall_ratio), median(cpu_ratio));
  return 0;
}
