/*
 * Turns a freshly started child into either a usable base URL or one failure message.
 * wait_for_runtime_ready first polls the receiver for the announced URL, then repeats a health
 * request against it; one deadline, taken at entry, covers both phases. Both loops look at the
 * child slot in each round, so an exit or a stop ends the wait with its own message instead of a
 * timeout. Messages about an ended child or a timeout carry the captured output, which is copied
 * under the buffer's lock.
 */
#include "runtime/readiness.h"

#include <thread>

#include "runtime/white_space.h"

namespace tolvo::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// The message of a child that is no longer running; nothing while it runs.
std::optional<std::string> ending_for(const std::expected<RuntimeProcessState, std::string>& state,
                                      RuntimeOutputBuffer& output) {
  // A failed inspection counts as an ending too: the wait gives up at once rather than trying
  // again.
  if (!state) return state.error();
  switch (state->kind) {
    case RuntimeProcessState::Kind::Running:
      return std::nullopt;
    case RuntimeProcessState::Kind::Exited:
      wait_for_output_end(output, RUNTIME_END_GRACE);
      return compose_startup_error("Bundled runtime exited with status " + state->exit_status + ".",
                                   output);
    case RuntimeProcessState::Kind::Stopped:
      wait_for_output_end(output, RUNTIME_END_GRACE);
      return compose_startup_error(RUNTIME_STOPPED_MESSAGE, output);
  }
  return std::nullopt;
}

// Standard output mostly closes because the runtime has ended or was stopped,
// and its exit status or the stop says more than the closed stream. The
// pipe closes a moment before the exit can be collected, hence the short
// grace.
std::optional<std::string> ending_after_close(const ChildSlot& slot, RuntimeOutputBuffer& output) {
  const Clock::time_point until = Clock::now() + RUNTIME_END_GRACE;
  for (;;) {
    // The child is looked at before the clock, so at least one look happens. With a grace of 100
    // ms the sleep is 10 ms, which gives about ten looks.
    if (auto ending = ending_for(inspect_runtime_child(slot), output)) return ending;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(RUNTIME_END_GRACE / 10);
  }
}

std::expected<platform::Url, std::string> wait_for_listening_url(const ChildSlot& slot,
                                                                 ListeningReceiver& receiver,
                                                                 RuntimeOutputBuffer& output,
                                                                 Clock::time_point deadline) {
  for (;;) {
    // The child comes before the receiver: once it has ended, its ending is reported even if a URL
    // is waiting to be received.
    if (auto ending = ending_for(inspect_runtime_child(slot), output)) {
      return std::unexpected(std::move(*ending));
    }
    auto url = receiver.receive_for(LISTEN_POLL_INTERVAL);
    if (url) return std::move(*url);
    if (url.error() == ReceiveFailure::closed) {
      if (auto ending = ending_after_close(slot, output)) {
        return std::unexpected(std::move(*ending));
      }
      return std::unexpected(compose_startup_error(
          "Bundled runtime closed stdout before reporting its listening URL.", output));
    }
    // Checked after the receive, so even a zero timeout gets one look at the child and one
    // receive.
    if (Clock::now() >= deadline) {
      return std::unexpected(
          compose_startup_error("Timed out waiting for the bundled runtime to listen.", output));
    }
  }
}

}  // namespace

std::optional<platform::Url> parse_listening_line(std::string_view line) {
  if (!line.starts_with(LISTENING_LINE_PREFIX)) return std::nullopt;
  std::string_view rest = line.substr(LISTENING_LINE_PREFIX.size());
  while (std::size_t length = white_space_prefix(rest)) rest.remove_prefix(length);
  std::size_t end = 0;
  while (end < rest.size() && white_space_prefix(rest.substr(end)) == 0) ++end;
  if (end == 0) return std::nullopt;
  auto url = platform::Url::parse(rest.substr(0, end));
  // The run's token is later sent to this address, so another scheme or host, even "localhost",
  // does not count as an announcement.
  if (!url || url->scheme() != "http" || url->host().value_or("") != "127.0.0.1") {
    return std::nullopt;
  }
  return std::move(*url);
}

std::expected<RuntimeProcessState, std::string> inspect_runtime_child(const ChildSlot& slot) {
  // Held across both the empty check and the poll, so the child cannot be taken out of the slot
  // between them by another holder of the lock.
  std::lock_guard guard(slot->lock);
  if (!slot->child) return RuntimeProcessState{RuntimeProcessState::Kind::Stopped, {}};
  auto status = try_wait_process_group(*slot->child);
  if (!status) {
    return std::unexpected("Failed to inspect bundled runtime: " + status.error().text());
  }
  // Two layers: the outer one failed above if the poll itself failed; an empty inner one means
  // there is no exit status yet.
  if (!*status) return RuntimeProcessState{RuntimeProcessState::Kind::Running, {}};
  return RuntimeProcessState{RuntimeProcessState::Kind::Exited, exit_status_text(**status)};
}

std::string compose_startup_error(std::string_view message, RuntimeOutputBuffer& output) {
  std::string text;
  {
    std::lock_guard guard(output.lock);
    text = output.text;
  }
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string(message);
  return std::string(message) + "\n\nRuntime output:\n" + std::string(trimmed);
}

std::expected<platform::Url, std::string> runtime_health_url(const platform::Url& runtime_url) {
  auto url = platform::Url::parse(HEALTH_PATH, &runtime_url);
  if (!url) return std::unexpected("Failed to construct runtime health URL: " + url.error());
  return url;
}

bool is_healthy_body(std::string_view body) {
  // A plain byte search, not a JSON parse: a body with a space after the colon does not match.
  return body.find(HEALTH_OK_MARKER) != std::string_view::npos;
}

platform::HttpOptions health_client_options() {
  platform::HttpOptions options;
  options.timeout = HEALTH_REQUEST_TIMEOUT;
  options.follow_redirects = true;
  options.max_redirects = HEALTH_MAX_REDIRECTS;
  options.fail_on_error_status = true;
  options.max_body_bytes = HEALTH_BODY_LIMIT;
  options.require_utf8_body = true;
  options.direct = true;
  return options;
}

std::expected<platform::Url, std::string> wait_for_runtime_ready(
    ChildSlot slot, ListeningReceiver& receiver, RuntimeOutputBuffer& output,
    const std::string& token, std::chrono::steady_clock::duration start_timeout) {
  // Fixed once for both phases: if the URL takes 40 of 45 seconds to appear, 5 remain for the
  // health check.
  const Clock::time_point deadline = Clock::now() + start_timeout;
  auto runtime_url = wait_for_listening_url(slot, receiver, output, deadline);
  if (!runtime_url) return runtime_url;

  auto health_url = runtime_health_url(*runtime_url);
  if (!health_url) return std::unexpected(health_url.error());
  auto client = platform::HttpClient::create(health_client_options());
  if (!client) return std::unexpected("Failed to create runtime health client: " + client.error());
  const platform::HttpHeaders headers = {{"Authorization", "Bearer " + token}};

  for (;;) {
    // Checked only between probes, so a request begun just before the deadline can still succeed
    // after it.
    if (Clock::now() >= deadline) {
      return std::unexpected(
          compose_startup_error("Timed out waiting for the bundled runtime health check.", output));
    }
    if (auto ending = ending_for(inspect_runtime_child(slot), output)) {
      return std::unexpected(std::move(*ending));
    }
    auto response = client->get(health_url->href(), headers);
    // A failed request and an unhealthy body are treated alike and tried again, since the URL may
    // be announced before the health endpoint is ready. The base URL is returned, not the health
    // URL.
    if (response && is_healthy_body(response->body)) return runtime_url;
    std::this_thread::sleep_for(HEALTH_RETRY_INTERVAL);
  }
}

}  // namespace tolvo::runtime
