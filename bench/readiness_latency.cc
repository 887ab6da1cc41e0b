// How long the readiness wait takes to return once a runtime that is healthy
// at once has written its listening line. The fixture runtime notes the
// monotonic time just before it writes the line; the wait's return is timed
// on the same clock.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "runtime/launch.h"
#include "runtime/output_capture.h"
#include "runtime/readiness.h"
#include "support/runtime_root.h"
#include "support/temp_dir.h"

namespace runtime = tolvo::runtime;
namespace support = tolvo::testing;
using Clock = std::chrono::steady_clock;

namespace {

// One start of the fixture, driven like the launch does it; the latency in
// microseconds, or a negative value when the run failed.
double one_run(const runtime::RuntimePaths& paths, const std::filesystem::path& workspace,
               const std::filesystem::path& log_path, const std::filesystem::path& report) {
  std::filesystem::remove(report);
  const std::string token = runtime::generate_server_token();
  auto child = runtime::spawn_process_group(runtime::runtime_command(paths, workspace, token));
  if (!child) {
    std::fprintf(stderr, "spawn failed: %s\n", child.error().text().c_str());
    return -1;
  }
  auto output = std::make_shared<runtime::RuntimeOutputBuffer>();
  output->open_streams = 2;
  auto log = runtime::open_runtime_log(log_path);
  if (!log) {
    std::fprintf(stderr, "%s\n", log.error().c_str());
    return -1;
  }
  auto [sender, receiver] = runtime::make_listening_channel();
  std::thread(runtime::read_runtime_stdout, std::move(sender), output, *log,
              std::move(child->process.stdout_pipe))
      .detach();
  std::thread(runtime::read_runtime_stderr, output, *log, std::move(child->process.stderr_pipe))
      .detach();
  runtime::ChildSlot slot = runtime::make_child_slot(std::move(*child));

  auto url = runtime::wait_for_runtime_ready(slot, receiver, *output, token);
  const auto returned = Clock::now();
  runtime::stop_runtime_child(slot);
  if (!url) {
    std::fprintf(stderr, "not ready: %s\n", url.error().c_str());
    return -1;
  }
  const auto seen = nlohmann::json::parse(support::read_file(report));
  const auto listened = Clock::time_point(
      std::chrono::nanoseconds(std::stoll(seen["listenedAt"].get<std::string>())));
  return std::chrono::duration<double, std::micro>(returned - listened).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  support::TempDir dir;
  support::lay_out_runtime_root(dir / "runtime");
  std::filesystem::create_directories(dir / "workspace");
  const auto report = dir / "report.json";
  setenv("TOLVO_FIXTURE_MODE", "healthy", 1);
  setenv("TOLVO_FIXTURE_REPORT", report.c_str(), 1);
  const runtime::RuntimePaths paths = runtime::runtime_paths(dir / "runtime");

  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) {
    const double latency = one_run(paths, dir / "workspace", dir / "runtime.log", report);
    if (latency < 0) return 1;
    latencies.push_back(latency);
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double share) {
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(share * latencies.size()))];
  };
  std::printf("listening line written -> wait_for_runtime_ready returned (%d runs)\n", runs);
  std::printf("  median %.0f us   min %.0f us   p90 %.0f us   max %.0f us\n", at(0.5),
              latencies.front(), at(0.9), latencies.back());
  return 0;
}
