/*
 * Performs HTTP GET requests over one reusable libcurl handle per client. create() sets up the
 * handle; get() collects the body in memory, while download() passes each chunk to a sink. Both
 * hold the client's lock, fill a Transfer and call State::perform(), where libcurl hands the data
 * to on_write() and write_body(). A callback that stops the transfer leaves its reason in the
 * Transfer, and perform() returns that as the error.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <exception>
#include <mutex>

#include "platform/text.h"

namespace tolvo::platform {
namespace {

// The outcome is kept for the life of the process: if the first initialisation fails, each later
// client gets the same error without another try.
std::expected<void, std::string> ensure_curl_global_init() {
  // A function-local static is initialised once, even when clients are made on many threads.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected(std::string("Failed to initialise libcurl: ") +
                           curl_easy_strerror(code));
  }
  return {};
}

std::string status_error(long status) {
  return "the server answered with HTTP status " + std::to_string(status);
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != s.npos; }

// The state of one call, on the stack of get() or download(). `sink` is used only when streaming,
// `max_body_bytes` and `fail_on_error_status` only when collecting.
struct Transfer {
  CURL* curl = nullptr;
  bool streaming = false;
  bool fail_on_error_status = true;
  std::size_t max_body_bytes = 0;
  const HttpChunkSink* sink = nullptr;
  std::string body;
  std::uint64_t bytes = 0;
  // Why a callback stopped the transfer; libcurl itself only reports a write error.
  std::string abort_reason;
};

// libcurl stops a transfer when the write callback returns a count other than the one it was
// given.
constexpr std::size_t kAbortWrite = 0;

long response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t write_body(Transfer* t, char* data, std::size_t length) {
  long status = response_status(t->curl);
  if (t->streaming) {
    // Checked before the sink is called, so the text of an error page never ends up in the
    // downloaded data.
    if (status < 200 || status > 299) {
      t->abort_reason = status_error(status);
      return kAbortWrite;
    }
    std::optional<std::uint64_t> total;
    // libcurl reports −1 when the length is unknown, as with a chunked response; `total` then
    // stays empty.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0) {
      total = static_cast<std::uint64_t>(announced);
    }
    if (auto sunk = (*t->sink)(std::string_view(data, length), total); !sunk) {
      t->abort_reason = sunk.error();
      return kAbortWrite;
    }
    t->bytes += length;
    return length;
  }
  if (t->fail_on_error_status && is_error_status(status)) {
    t->abort_reason = status_error(status);
    return kAbortWrite;
  }
  // The body never exceeds the limit, so this subtraction cannot wrap, while adding the sizes
  // could. With a limit of 10 and 8 bytes held, a chunk of 2 fits exactly and one of 3 stops the
  // transfer.
  if (length > t->max_body_bytes - t->body.size()) {
    t->abort_reason =
        "the response body is longer than " + std::to_string(t->max_body_bytes) + " bytes";
    return kAbortWrite;
  }
  t->body.append(data, length);
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Nothing may unwind through libcurl's frames.
  try {
    return write_body(t, data, size * count);
  } catch (const std::exception& e) {
    t->abort_reason = e.what();
  } catch (...) {
    t->abort_reason = "the receiver of the response failed";
  }
  return kAbortWrite;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

// A libcurl handle must not be used by two threads at once, so `lock` covers each call. The state
// lives behind a unique_ptr because a mutex cannot move; this is what lets HttpClient be movable.
struct HttpClient::State {
  HttpOptions options;
  std::mutex lock;
  CURL* curl = nullptr;

  ~State() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Runs one GET on the shared handle; the caller holds the lock.
  std::expected<void, std::string> perform(std::string_view url, const HttpHeaders& headers,
                                           bool time_limited, Transfer& t) {
    HeaderList list;
    // The client's headers come first, then the call's. A name in both is added twice, not
    // replaced.
    for (const HttpHeaders* set : {static_cast<const HttpHeaders*>(&options.headers), &headers}) {
      for (const auto& [name, value] : *set) {
        if (name.empty() || has_line_break(name) || has_line_break(value) ||
            name.find(':') != std::string::npos) {
          return std::unexpected("invalid request header \"" + name + "\"");
        }
        std::string line = name + ": " + value;
        // On failure the append returns null and leaves the old list alone, so the result is
        // checked before it replaces the pointer that HeaderList frees.
        curl_slist* grown = curl_slist_append(list.list, line.c_str());
        if (grown == nullptr) return std::unexpected(std::string("out of memory"));
        list.list = grown;
      }
    }

    // A reset keeps the handle's live connections and caches, and drops the previous call's
    // options and pointers.
    curl_easy_reset(curl);
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::string url_text(url);
    t.curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
    // The limit covers the whole transfer. download() passes false, so a long download is not cut
    // off by it.
    if (time_limited && options.timeout) {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    }
    if (options.direct) {
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

    CURLcode code = curl_easy_perform(curl);
    // The buffer and the header list die with this frame.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    // Comes before the check of `code`, which for a stopped callback would give just a general
    // write error.
    if (!t.abort_reason.empty()) return std::unexpected(t.abort_reason);
    if (code != CURLE_OK) {
      std::string message = curl_easy_strerror(code);
      if (error_buffer[0] != '\0') message += std::string(" (") + error_buffer + ")";
      return std::unexpected(message);
    }
    return {};
  }

  std::string effective_url() const {
    // libcurl owns this string and may change it with the next transfer, so it is copied while the
    // caller still holds the lock.
    char* final_url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url);
    return final_url != nullptr ? final_url : "";
  }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(HttpOptions options) {
  if (auto init = ensure_curl_global_init(); !init) return std::unexpected(init.error());
  // libcurl reads a timeout of 0 as no limit at all, so it is refused here.
  if (options.timeout && options.timeout->count() <= 0) {
    return std::unexpected(std::string("the request time limit must be positive"));
  }
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->curl = curl_easy_init();
  if (state->curl == nullptr) {
    return std::unexpected(std::string("Failed to create a libcurl handle"));
  }
  return HttpClient(std::move(state));
}

const HttpOptions& HttpClient::options() const { return state_->options; }

std::expected<HttpResponse, std::string> HttpClient::get(std::string_view url,
                                                         const HttpHeaders& headers) {
  // Held until the return, because the status and final URL are read from the shared handle after
  // the transfer.
  std::lock_guard guard(state_->lock);
  Transfer t;
  t.fail_on_error_status = state_->options.fail_on_error_status;
  t.max_body_bytes = state_->options.max_body_bytes;
  if (auto done = state_->perform(url, headers, true, t); !done) {
    return std::unexpected(done.error());
  }
  HttpResponse response;
  response.status = response_status(state_->curl);
  // An error status with an empty body never reaches the write callback.
  if (t.fail_on_error_status && is_error_status(response.status)) {
    return std::unexpected(status_error(response.status));
  }
  // Checked on the complete body, since a chunk may end in the middle of a multi-byte character.
  if (state_->options.require_utf8_body && !is_valid_utf8(t.body)) {
    return std::unexpected(std::string("the response body is not valid UTF-8"));
  }
  response.body = std::move(t.body);
  response.final_url = state_->effective_url();
  return response;
}

// The sink runs with the lock held, so it must not call the same client, which would deadlock. It
// may have received chunks before an error is returned; the caller has to discard such partial
// data.
std::expected<HttpDownloadResult, std::string> HttpClient::download(std::string_view url,
                                                                    const HttpChunkSink& sink,
                                                                    const HttpHeaders& headers) {
  std::lock_guard guard(state_->lock);
  Transfer t;
  t.streaming = true;
  t.sink = &sink;
  if (auto done = state_->perform(url, headers, false, t); !done) {
    return std::unexpected(done.error());
  }
  HttpDownloadResult result;
  result.status = response_status(state_->curl);
  if (result.status < 200 || result.status > 299) {
    return std::unexpected(status_error(result.status));
  }
  result.bytes = t.bytes;
  result.final_url = state_->effective_url();
  return result;
}

}  // namespace tolvo::platform
