// How fast the standard-output reader takes a stream into the runtime log,
// against the same data copied into a file by cat, the two run in turn in
// the same process so that both see the same machine. Prints wall time, the
// reader thread's CPU time per MB, and both as ratios to cat's wall time.
//
// Then how much memory the reader needs for a line that never ends (a
// progress bar that only returns its carriage): its peak over a flood without
// a line feed, against the same number of bytes in lines of 1 KiB.
//
// bench_log_throughput [lines] [flood MiB]

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "runtime/child_slot.h"
#include "runtime/file_io.h"
#include "runtime/listening_channel.h"
#include "runtime/output_capture.h"
#include "runtime/process_group.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace runtime = tolvo::runtime;
namespace platform = tolvo::platform;
namespace support = tolvo::testing;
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

// cat copying the data into a file; the shell execs it, so the CPU time is cat's.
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

// The reader logging `blocks` copies of `block` written into its pipe, in
// this process; false when something failed.
bool log_blocks(const std::string& block, std::size_t blocks,
                const std::filesystem::path& log_path) {
  auto log = runtime::open_runtime_log(log_path);
  int fds[2];
  if (!log || pipe2(fds, O_CLOEXEC) != 0) return false;
  platform::OwnedHandle read_end(fds[0]);
  platform::OwnedHandle write_end(fds[1]);
  auto output = std::make_shared<runtime::RuntimeOutputBuffer>();
  auto [sender, receiver] = runtime::make_listening_channel();
  std::thread reader(runtime::read_runtime_stdout, std::move(sender), output, *log,
                     std::move(read_end));
  bool written = true;
  for (std::size_t i = 0; i < blocks && written; ++i) {
    written = runtime::write_all(write_end.get(), block).has_value();
  }
  write_end.reset();
  reader.join();
  return written;
}

// 64 KiB of a progress bar that only returns its carriage, or of 1 KiB lines.
std::string output_block(bool line_feeds) {
  std::string block;
  while (block.size() < 65536) {
    block += line_feeds ? std::string(1023, 'x') + "\n" : "\r[########            ] 42% 1.2 MB/s";
  }
  block.resize(65536);
  return block;
}

// The peak resident size in kB of a fresh process of this program that logs
// `mib` MiB of output; negative on failure.
long reader_peak_kb(std::size_t mib, bool line_feeds, const std::filesystem::path& log_path) {
  // This program's own file: "/proc/self/exe" would name the runtime
  // supervisor once it runs there.
  auto self = platform::running_executable();
  if (!self) return -1;
  runtime::ProcessGroupCommand command;
  command.command.program = *self;
  command.command.arguments = {"--peak-of", std::to_string(mib), line_feeds ? "lines" : "flood",
                               log_path.string()};
  command.command.stdin_mode = runtime::Stdio::null;
  command.command.stdout_mode = runtime::Stdio::piped;
  command.command.stderr_mode = runtime::Stdio::inherit;
  auto child = runtime::spawn_process_group(command);
  if (!child) return -1;
  std::string out;
  char buffer[256];
  for (;;) {
    auto count = runtime::read_some(child->process.stdout_pipe.get(), buffer);
    if (!count || *count == 0) break;
    out.append(buffer, *count);
  }
  end_child(*child);
  std::filesystem::remove(log_path);
  return out.empty() ? -1 : std::atol(out.c_str());
}

// The body of that process: prints its peak resident size in kB.
int print_reader_peak(std::size_t mib, bool line_feeds, const std::filesystem::path& log_path) {
  if (!log_blocks(output_block(line_feeds), mib * 16, log_path)) return 1;
  std::printf("%ld\n", support::status_kb(getpid(), "VmHWM"));
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--peak-of") {
    return print_reader_peak(std::strtoul(argv[2], nullptr, 10),
                             std::string_view(argv[3]) == "lines", argv[4]);
  }
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const int rounds = 5;
  support::TempDir dir;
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

  const std::size_t flood_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 512;
  std::vector<double> lines_kb, flood_kb, peak_ratio;
  for (int i = 0; i < 3; ++i) {
    const long in_lines = reader_peak_kb(flood_mib, true, dir / "lines.log");
    const long flood = reader_peak_kb(flood_mib, false, dir / "flood.log");
    if (in_lines <= 0 || flood <= 0) {
      std::fprintf(stderr, "a memory round failed\n");
      return 1;
    }
    lines_kb.push_back(double(in_lines));
    flood_kb.push_back(double(flood));
    peak_ratio.push_back(double(flood) / double(in_lines));
  }
  std::printf(
      "%zu MiB through the stdout reader of a fresh process, its peak resident size,\n"
      "median of 3 rounds in turn (line limit %zu KiB)\n",
      flood_mib, runtime::OUTPUT_LINE_LIMIT / 1024);
  std::printf("  in lines of 1 KiB:   %8.0f kB\n", median(lines_kb));
  std::printf("  without a line feed: %8.0f kB  (%.2fx the lines)\n", median(flood_kb),
              median(peak_ratio));
  return 0;
}
