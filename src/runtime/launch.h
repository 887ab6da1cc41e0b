#pragma once

// Starting the local runtime server of one run: find Node.js and the runtime
// entry, make the run's token, start the server in a process group of its own
// with both outputs captured and logged, register the run, wait until it is
// ready and hand back its handle.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "runtime/child_slot.h"
#include "runtime/process_group.h"
#include "runtime/readiness.h"
#include "runtime/runtime_handle.h"

namespace tolvo::runtime {

// The next launch's runtime_id; taken before anything can fail, so failed
// launches use ids up too and none is ever reused.
extern std::atomic<uint64_t> NEXT_RUNTIME_ID;

inline constexpr std::size_t SERVER_TOKEN_BYTES = 32;
inline constexpr const char* RUNTIME_DIR_VARIABLE = "VIZO_DESKTOP_RUNTIME_DIR";
// Win32 CREATE_NO_WINDOW: the runtime gets no console window.
inline constexpr uint32_t RUNTIME_CREATION_FLAGS = 0x08000000;

#ifdef _WIN32
inline constexpr std::string_view NODE_PROGRAM_NAME = "node.exe";
#else
inline constexpr std::string_view NODE_PROGRAM_NAME = "node";
#endif

struct RuntimePaths {
  std::filesystem::path node;   // <root>/node/node (node.exe on Windows)
  std::filesystem::path entry;  // <root>/lib/cli-entry.js
};

struct LaunchContext {
  platform::AppHandle app;  // the resource directory; a copy goes to the exit watcher
  uint64_t generation = 0;  // the run's launch generation
  // While `generation` is still current and the shell is not exiting, runs
  // `spawn` and stores the record it returns (if any) as the launching
  // runtime, both under the lock of that slot; otherwise returns false
  // without running it. A stop takes that lock after it has moved the
  // generation on, so it either finds the record or no child is started.
  std::function<bool(const std::function<std::optional<LaunchingRuntime>()>& spawn)>
      spawn_if_current;
  // From the start of the readiness wait; tests shorten it.
  std::chrono::steady_clock::duration start_timeout = RUNTIME_START_TIMEOUT;
};

// VIZO_DESKTOP_RUNTIME_DIR whenever it is set, even empty; else the resource
// directory's runtime/vizo-code.
std::expected<std::filesystem::path, std::string> runtime_root(
    const platform::PathResolver& resolver);

// Both paths without an extended-length prefix where dropping it is safe.
RuntimePaths runtime_paths(const std::filesystem::path& root);

// Node.js first, then the entry; each must be a regular file, links followed.
std::expected<void, std::string> check_runtime_files(const RuntimePaths& paths);

// SERVER_TOKEN_BYTES random bytes as lowercase hexadecimal.
std::string generate_server_token();

// The runtime server's command: arguments, working folder, environment and
// streams. The token travels only in the environment. A relative entry is
// passed as an absolute path from the shell's working folder.
ProcessGroupCommand runtime_command(const RuntimePaths& paths,
                                    const std::filesystem::path& workspace,
                                    const std::string& token);

// Blocks until the runtime is ready or has failed; every failure after the
// spawn terminates and reaps the group before the message is returned. The
// registration, when made, is left for the caller to remove.
std::expected<RuntimeHandle, std::string> launch_runtime(const std::filesystem::path& workspace,
                                                         const std::filesystem::path& log_path,
                                                         const LaunchContext& launch);

}  // namespace tolvo::runtime
