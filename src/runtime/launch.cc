#include "runtime/launch.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/text.h"
#include "runtime/exit_watch.h"
#include "runtime/extended_path.h"
#include "runtime/listening_channel.h"
#include "runtime/output_capture.h"

namespace tolvo::runtime {

std::atomic<uint64_t> NEXT_RUNTIME_ID{1};

namespace {

// Paths reach the runtime as UTF-8 arguments; on POSIX their bytes as they are.
std::string argument_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return platform::path_text(path);
#else
  return path.native();
#endif
}

std::expected<void, std::string> require_regular_file(std::string_view label,
                                                      const std::filesystem::path& path) {
  std::error_code error;
  // An entry that cannot be looked at counts as missing.
  if (std::filesystem::is_regular_file(path, error)) return {};
  return std::unexpected(std::string(label) + " is missing at " + platform::path_text(path));
}

struct OutputCapture {
  std::shared_ptr<RuntimeOutputBuffer> output;
  ListeningReceiver receiver;
};

struct OutputPipes {
  platform::OwnedHandle stdout_pipe;
  platform::OwnedHandle stderr_pipe;
};

// Takes both pipes out of the child.
std::expected<OutputPipes, std::string> take_output_pipes(ChildProcess& process) {
  platform::OwnedHandle stdout_pipe = std::move(process.stdout_pipe);
  if (!stdout_pipe) return std::unexpected(std::string("Bundled runtime stdout was not captured."));
  platform::OwnedHandle stderr_pipe = std::move(process.stderr_pipe);
  if (!stderr_pipe) return std::unexpected(std::string("Bundled runtime stderr was not captured."));
  return OutputPipes{std::move(stdout_pipe), std::move(stderr_pipe)};
}

// Opens the log and starts the two readers, which own what they read and
// write for the rest of their lives.
std::expected<OutputCapture, std::string> start_output_capture(
    OutputPipes pipes, const std::filesystem::path& log_path) {
  auto output = std::make_shared<RuntimeOutputBuffer>();
  output->open_streams = 2;
  auto log = open_runtime_log(log_path);
  if (!log) return std::unexpected(log.error());

  auto [sender, receiver] = make_listening_channel();
  try {
    std::thread(read_runtime_stdout, std::move(sender), output, *log, std::move(pipes.stdout_pipe))
        .detach();
    std::thread(read_runtime_stderr, output, std::move(*log), std::move(pipes.stderr_pipe))
        .detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("Failed to start the runtime output reader: ") +
                           error.what());
  }
  return OutputCapture{std::move(output), std::move(receiver)};
}

}  // namespace

std::expected<std::filesystem::path, std::string> runtime_root(
    const platform::PathResolver& resolver) {
#ifdef _WIN32
  if (const wchar_t* value = _wgetenv(L"VIZO_DESKTOP_RUNTIME_DIR")) {
    return std::filesystem::path(value);
  }
#else
  if (const char* value = std::getenv(RUNTIME_DIR_VARIABLE)) return std::filesystem::path(value);
#endif
  auto resources = resolver.resource_dir();
  if (!resources) {
    return std::unexpected("Failed to resolve desktop resources: " + resources.error());
  }
  return *resources / "runtime" / "vizo-code";
}

RuntimePaths runtime_paths(const std::filesystem::path& root) {
  return RuntimePaths{simplified_path(root / "node" / NODE_PROGRAM_NAME),
                      simplified_path(root / "lib" / "cli-entry.js")};
}

std::expected<void, std::string> check_runtime_files(const RuntimePaths& paths) {
  if (auto node = require_regular_file("Node.js runtime", paths.node); !node) return node;
  return require_regular_file("TOLVO Code runtime entry", paths.entry);
}

ProcessGroupCommand runtime_command(const RuntimePaths& paths,
                                    const std::filesystem::path& workspace,
                                    const std::string& token) {
  // A relative root means the shell's working folder; the runtime, working
  // in the workspace, would look for a relative entry there instead.
  std::error_code error;
  std::filesystem::path entry = std::filesystem::absolute(paths.entry, error);
  if (error) entry = paths.entry;
  ChildCommand command;
  command.program = paths.node;
  command.arguments = {argument_text(entry),
                       "serve",
                       "--port",
                       "0",
                       "--hostname",
                       "127.0.0.1",
                       "--require-auth",
                       "--workspace",
                       argument_text(workspace),
                       "--no-open"};
  command.inherit_environment = true;
  command.environment = {{"VIZO_CODE_DESKTOP", "1"}, {"VIZO_SERVER_TOKEN", token}};
  command.working_directory = workspace;
  command.stdin_mode = Stdio::null;
  command.stdout_mode = Stdio::piped;
  command.stderr_mode = Stdio::piped;
  // Without the kill-on-close limit the runtime outlives a shell that ends
  // without stopping it.
  return ProcessGroupCommand{std::move(command), RUNTIME_CREATION_FLAGS, false};
}

std::expected<RuntimeHandle, std::string> launch_runtime(const std::filesystem::path& workspace,
                                                         const std::filesystem::path& log_path,
                                                         const LaunchContext& launch) {
  const uint64_t runtime_id = NEXT_RUNTIME_ID.fetch_add(1);

  auto root = runtime_root(launch.app.path());
  if (!root) return std::unexpected(root.error());
  const RuntimePaths paths = runtime_paths(*root);
  if (auto present = check_runtime_files(paths); !present) {
    return std::unexpected(present.error());
  }
  const std::string token = generate_server_token();

  // Spawned and registered in one step, before anything that can take time
  // (the log may sit on a slow file system): a stop, the shell's exit's
  // included, either finds the child or keeps it from being started at all.
  std::optional<std::string> failure;
  std::optional<ProcessGroupChild> without_pipes;
  std::optional<OutputPipes> pipes;
  ChildSlot slot;
  StoppedFlag stopped;
  const bool current = launch.spawn_if_current([&]() -> std::optional<LaunchingRuntime> {
    auto spawned = spawn_process_group(runtime_command(paths, workspace, token));
    if (!spawned) {
      failure = "Failed to start bundled TOLVO Code runtime: " + spawned.error().text();
      return std::nullopt;
    }
    auto taken = take_output_pipes(spawned->process);
    if (!taken) {
      failure = taken.error();
      without_pipes = std::move(*spawned);
      return std::nullopt;
    }
    pipes = std::move(*taken);
    slot = make_child_slot(std::move(*spawned));
    stopped = make_stopped_flag();
    return LaunchingRuntime{slot, stopped, launch.generation};
  });
  if (!current) return std::unexpected(std::string(RUNTIME_STOPPED_MESSAGE));
  // Ended outside the registration's lock: the end waits for the group.
  if (without_pipes) end_runtime_child(*without_pipes);
  if (failure) return std::unexpected(*failure);

  auto capture = start_output_capture(std::move(*pipes), log_path);
  if (!capture) {
    stop_runtime_child(slot);
    return std::unexpected(capture.error());
  }

  auto url = wait_for_runtime_ready(slot, capture->receiver, *capture->output, token,
                                    launch.start_timeout);
  if (!url) {
    stop_runtime_child(slot);
    return std::unexpected(url.error());
  }
  if (auto watcher = spawn_exit_watcher(launch.app, runtime_id, slot, stopped); !watcher) {
    stopped->exchange(true);
    stop_runtime_child(slot);
    return std::unexpected(watcher.error());
  }
  return RuntimeHandle(std::move(*url), token, std::move(slot), std::move(stopped), runtime_id);
}

}  // namespace tolvo::runtime
