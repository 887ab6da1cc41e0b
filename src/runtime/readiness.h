#pragma once

// When a freshly started runtime is ready to serve the Web Shell: its
// standard output has announced a loopback URL and that URL's health endpoint
// answers the run's token with a healthy body, both under one deadline.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/url.h"
#include "runtime/child_slot.h"
#include "runtime/listening_channel.h"
#include "runtime/output_capture.h"

namespace tolvo::runtime {

inline constexpr std::chrono::seconds RUNTIME_START_TIMEOUT{45};
inline constexpr std::chrono::milliseconds LISTEN_POLL_INTERVAL{100};
inline constexpr std::chrono::milliseconds HEALTH_RETRY_INTERVAL{100};
inline constexpr std::chrono::seconds HEALTH_REQUEST_TIMEOUT{2};
// How long the wait lets the end of a runtime settle before it reports it:
// for the exit to become collectable once standard output has closed, and
// for the output readers to take in the last lines once the child has ended.
inline constexpr std::chrono::milliseconds RUNTIME_END_GRACE{100};
inline constexpr std::string_view LISTENING_LINE_PREFIX = "tolvo serve listening on ";
inline constexpr std::string_view HEALTH_PATH = "health?deep=true";
inline constexpr std::string_view HEALTH_OK_MARKER = "\"status\":\"ok\"";
inline constexpr std::string_view RUNTIME_STOPPED_MESSAGE =
    "Runtime startup was stopped before the daemon was ready.";
inline constexpr std::size_t HEALTH_BODY_LIMIT = 10 * 1024 * 1024;
inline constexpr long HEALTH_MAX_REDIRECTS = 10;

// One look at a run's child.
struct RuntimeProcessState {
  enum class Kind {
    Running,
    Exited,   // `exit_status` holds its text
    Stopped,  // the slot is empty: the run was stopped or its group reaped
  };
  Kind kind = Kind::Running;
  std::string exit_status;
};

// The runtime's base URL when `line` (without its line ending) is a listening
// line: the prefix, byte for byte, then after any white space an absolute
// http URL whose host is 127.0.0.1, up to the next white space.
std::optional<platform::Url> parse_listening_line(std::string_view line);

// Polls the child without blocking and leaves it in its slot.
std::expected<RuntimeProcessState, std::string> inspect_runtime_child(const ChildSlot& slot);

// The message, followed by "\n\nRuntime output:\n" and the runtime's first
// output when that is not blank.
std::string compose_startup_error(std::string_view message, RuntimeOutputBuffer& output);

// HEALTH_PATH resolved against the runtime's URL.
std::expected<platform::Url, std::string> runtime_health_url(const platform::Url& runtime_url);

bool is_healthy_body(std::string_view body);

// What the probe's client does besides the time limit. It always connects
// directly: a proxy cannot reach the runtime on the user's own loopback
// address, and every probe carries the run's token.
platform::HttpOptions health_client_options();

// Waits for the listening URL, then for a healthy probe, while watching the
// child for an exit or a stop. Returns the runtime's URL or the failure
// message. `start_timeout` is measured from the call; tests shorten it.
std::expected<platform::Url, std::string> wait_for_runtime_ready(
    ChildSlot slot, ListeningReceiver& receiver, RuntimeOutputBuffer& output,
    const std::string& token,
    std::chrono::steady_clock::duration start_timeout = RUNTIME_START_TIMEOUT);

}  // namespace tolvo::runtime
