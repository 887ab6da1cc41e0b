#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
  // Bounds each get() from connecting to the last body byte; nullopt means no limit.
  // download() is never time-limited.
  std::optional<std::chrono::milliseconds> timeout;
  bool follow_redirects = true;
  long max_redirects = 10;
  // A final status from 400 to 599 fails get(); other statuses are answers.
  bool fail_on_error_status = true;
  // get() fails on a longer body.
  std::size_t max_body_bytes = 10 * 1024 * 1024;
  // get() fails when the body is not valid UTF-8.
  bool require_utf8_body = false;
  // Sent with every request, before the headers of the call.
  HttpHeaders headers;
  // false: the proxy comes from the environment as libcurl reads it (http_proxy, HTTPS_PROXY,
  // ALL_PROXY, NO_PROXY, ...); on Windows, WinHTTP's default proxy configuration. true: always
  // connect directly.
  bool direct = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string final_url;
};

struct HttpDownloadResult {
  long status = 0;
  std::string final_url;
  std::uint64_t bytes = 0;
};

// Receives a download's body as it arrives; total is the announced length when known.
// An error ends the download with that text.
using HttpChunkSink = std::function<std::expected<void, std::string>(
    std::string_view chunk, std::optional<std::uint64_t> total)>;

// One libcurl easy handle (on Windows a WinHTTP session, http_win32.cc), made once and reused
// for every request so that connections are kept. Requests on one client are serialised.
class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(HttpOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  std::expected<HttpResponse, std::string> get(std::string_view url,
                                               const HttpHeaders& headers = {});

  // Streams the body of a 2xx answer into sink, with no time limit and no body limit; any
  // other final status fails with a text naming it, before the sink sees a byte.
  std::expected<HttpDownloadResult, std::string> download(std::string_view url,
                                                          const HttpChunkSink& sink,
                                                          const HttpHeaders& headers = {});

  const HttpOptions& options() const;

  struct State;

 private:
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolvo::platform
