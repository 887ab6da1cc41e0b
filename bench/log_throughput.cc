// How fast the standard-output reader takes a stream into the runtime log,
// in lines per second, against the same data copied into a file by cat.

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

// cat copying the data into a file.
double cat_seconds(const std::filesystem::path& data, const std::filesystem::path& copy) {
  std::filesystem::remove(copy);
  const auto start = Clock::now();
  auto child = runtime::spawn_process_group(
      cat_command("exec cat '" + data.string() + "' > '" + copy.string() + "'", false));
  if (!child) return -1;
  (void)runtime::wait_process_group(*child);
  runtime::close_child_handles(child->process);
  runtime::close_job_handles(*child);
  return seconds_since(start);
}

// cat writing the data into a pipe that the standard-output reader logs.
double reader_seconds(const std::filesystem::path& data, const std::filesystem::path& log_path) {
  std::filesystem::remove(log_path);
  auto log = runtime::open_runtime_log(log_path);
  if (!log) return -1;
  auto output = std::make_shared<runtime::RuntimeOutputBuffer>();
  auto [sender, receiver] = runtime::make_listening_channel();
  const auto start = Clock::now();
  auto child = runtime::spawn_process_group(cat_command("exec cat '" + data.string() + "'", true));
  if (!child) return -1;
  std::thread reader(runtime::read_runtime_stdout, std::move(sender), output, *log,
                     std::move(child->process.stdout_pipe));
  reader.join();
  const double elapsed = seconds_since(start);
  (void)runtime::wait_process_group(*child);
  runtime::close_child_handles(child->process);
  runtime::close_job_handles(*child);
  return elapsed;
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

  std::vector<double> cat_times;
  std::vector<double> reader_times;
  for (int i = 0; i < rounds; ++i) {
    cat_times.push_back(cat_seconds(data, dir / "copy.txt"));
    reader_times.push_back(reader_seconds(data, dir / "runtime.log"));
    if (cat_times.back() < 0 || reader_times.back() < 0) {
      std::fprintf(stderr, "a round failed\n");
      return 1;
    }
  }
  const double cat_time = median(cat_times);
  const double reader_time = median(reader_times);
  std::printf("%ld lines, %.1f MB, median of %d rounds\n", lines, megabytes, rounds);
  std::printf("  cat into a file:        %12.0f lines/s  %8.1f MB/s\n", lines / cat_time,
              megabytes / cat_time);
  std::printf("  stdout reader into log: %12.0f lines/s  %8.1f MB/s  (%.1fx the time of cat)\n",
              lines / reader_time, megabytes / reader_time, reader_time / cat_time);
  return 0;
}
