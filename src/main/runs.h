#pragma once

// Runtime runs: start, supersede, fail and stop them under the launch and
// starting generations, and react when a ready runtime exits by itself.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "main/app_state.h"
#include "platform/app.h"

namespace tolvo::shell {

inline constexpr std::string_view RUNTIME_STARTING_EVENT = "runtime-starting";
inline constexpr std::string_view RUNTIME_READY_EVENT = "runtime-ready";
inline constexpr std::string_view RUNTIME_FAILED_EVENT = "runtime-failed";

void start_runtime(const platform::AppHandle& app, std::filesystem::path path, bool is_default);
void stop_runtime(const platform::AppHandle& app);
// stop_runtime for the shell's exit: from then on no launch starts a runtime,
// so every runtime ends before the process does.
void stop_runtime_for_exit(const platform::AppHandle& app);
void open_workspace(platform::AppHandle app, std::filesystem::path path, bool is_default,
                    uint64_t generation);
void report_runtime_failure(const platform::AppHandle& app, uint64_t generation,
                            const std::string& message);
void clear_launching_runtime(ApplicationState& state, uint64_t generation);
void handle_runtime_process_stopped(const platform::AppHandle& app, const platform::Event& event);

}  // namespace tolvo::shell
