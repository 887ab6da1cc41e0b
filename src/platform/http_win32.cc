// The HTTP client over WinHTTP, for the Windows build. It serves get() only:
// the update download is not built for Windows.

#include <windows.h>
// winhttp.h needs the types of windows.h.
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/url.h"

namespace tolvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP's own codes have their texts in winhttp.dll, the others in the system.
std::string winhttp_error(DWORD code) {
  // FormatMessageW returns 0 when the DLL has no text for the code, and the OsError text is used
  // instead. No arguments are passed for inserts, so FORMAT_MESSAGE_IGNORE_INSERTS leaves
  // sequences such as %1 as they stand.
  wchar_t buffer[512];
  const DWORD from_module = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length = FormatMessageW(from_module, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                      buffer, std::size(buffer), nullptr);
  std::string message = length > 0 ? narrow(std::wstring_view(buffer, length))
                                   : OsError{static_cast<int>(code)}.message();
  // The texts end in a line break, often after a full stop. Trimming lets the number follow on the
  // same line: code 12002 with "The operation timed out" and a line break gives "The operation
  // timed out (WinHTTP error 12002)".
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  std::string number = "WinHTTP error " + std::to_string(code);
  if (message.empty()) return number;
  return message + " (" + number + ")";
}

// Call this straight after the failing WinHTTP call, because another system call may replace the
// error code. In a return statement it runs before the local handles are closed, so closing them
// cannot change the code reported.
std::unexpected<std::string> last_error() { return std::unexpected(winhttp_error(GetLastError())); }

std::string status_error(DWORD status) {
  return "the server answered with HTTP status " + std::to_string(status);
}

bool is_error_status(DWORD status) { return status >= 400 && status <= 599; }

// Other 3xx statuses, such as 300 and 304, are not followed and reach the caller as answers.
bool is_redirect_status(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != s.npos; }

// Sole owner of a WinHTTP handle: the move constructor leaves null behind, so each handle is
// closed once.
struct Handle {
  HINTERNET value = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : value(handle) {}
  Handle(Handle&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  // Swapping hands the old handle to other, whose destructor closes it. When a temporary is
  // assigned, that happens at the end of the statement.
  Handle& operator=(Handle&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~Handle() {
    if (value != nullptr) WinHttpCloseHandle(value);
  }
};

// Every blocking step of a request waits at most until the request's
// deadline, so the whole request, body included, ends by it.
class Deadline {
 public:
  // Without a limit the end is the clock's largest time point, and no arithmetic is done on it.
  // The clock is steady, so a change of the system time does not move the deadline.
  explicit Deadline(std::optional<std::chrono::milliseconds> limit)
      : limit_(limit), end_(limit ? Clock::now() + *limit : Clock::time_point::max()) {}

  // Call this again before each blocking step, since the time left shrinks. With a limit of 5000
  // ms and 1200 ms used, name resolution, connecting, sending and receiving are each given 3800
  // ms.
  std::expected<void, std::string> bound(HINTERNET request) const {
    int wait = 0;  // no limit
    if (limit_) {
      // Rounding up matters because WinHTTP reads 0 as no limit: 0.4 ms left becomes 1, not 0.
      // Time already used up returns as expired before a wait is set.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
      if (left <= 0) return std::unexpected(expired());
      // WinHTTP takes an int. A 30-day limit is 2592000000 ms, above INT_MAX, and is cut to
      // 2147483647.
      wait = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    if (!WinHttpSetTimeouts(request, wait, wait, wait, wait)) return last_error();
    return {};
  }

  std::expected<void, std::string> check() const {
    if (limit_ && Clock::now() >= end_) return std::unexpected(expired());
    return {};
  }

  // A step that failed once the time was up failed for that reason.
  std::unexpected<std::string> failure() const {
    // The code is read first, because check() builds a string when the time is up and that work
    // could replace the last error.
    const DWORD code = GetLastError();
    if (auto left = check(); !left) return std::unexpected(left.error());
    return std::unexpected(winhttp_error(code));
  }

 private:
  std::string expired() const {
    return "the request timed out after " + std::to_string(limit_->count()) + " ms";
  }

  std::optional<std::chrono::milliseconds> limit_;
  Clock::time_point end_;
};

struct Answer {
  Handle request;
  DWORD status = 0;
};

// Sends one GET and reads the status and headers of its answer.
std::expected<Answer, std::string> send_request(HINTERNET session, const Url& url,
                                                const std::wstring& headers,
                                                const Deadline& deadline) {
  // Redirect targets pass through here too, so a redirect to a file: or ftp: URL ends the whole
  // request with this error.
  if (url.scheme() != "http" && url.scheme() != "https") {
    return std::unexpected("unsupported URL scheme " + std::string(url.scheme()));
  }
  const bool secure = url.scheme() == "https";
  std::string host(url.host().value_or(""));
  // A bracketed IPv6 host loses its brackets: "[::1]" has 5 characters, and the 3 from position 1
  // give "::1".
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  const INTERNET_PORT port = url.effective_port().value_or(secure ? 443 : 80);
  Handle connection(WinHttpConnect(session, widen(host).c_str(), port, 0));
  if (connection.value == nullptr) return last_error();

  // Only the path and query go into the request line. A fragment or user information in the URL is
  // not sent.
  std::string target(url.path());
  if (auto query = url.query()) target += "?" + std::string(*query);
  Answer answer;
  answer.request = Handle(WinHttpOpenRequest(connection.value, L"GET", widen(target).c_str(),
                                             nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             secure ? WINHTTP_FLAG_SECURE : 0));
  HINTERNET request = answer.request.value;
  if (request == nullptr) return last_error();
  // Redirects are followed here, so that their limit and their targets are ours.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
    return last_error();
  }
  if (auto bounded = deadline.bound(request); !bounded) return std::unexpected(bounded.error());
  const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
  // A length of -1 tells WinHTTP to measure the null-terminated header text itself. Without extra
  // headers the length has to be 0.
  const DWORD extra_length = headers.empty() ? 0 : static_cast<DWORD>(-1L);
  if (!WinHttpSendRequest(request, extra, extra_length, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    return deadline.failure();
  }
  DWORD size = sizeof answer.status;
  // WINHTTP_QUERY_FLAG_NUMBER makes WinHTTP write the status as a DWORD instead of text, so the
  // size passed in is that of a DWORD.
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &answer.status, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return last_error();
  }
  return answer;
}

// Asks twice: first for the size in bytes, then for the value. With no Location header the first
// query fails with another error and the result is nullopt, which makes get() treat the redirect
// status as the final answer.
std::optional<std::string> location_of(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // The first size includes the terminating null, the second does not. For "/a" the first is 6
  // bytes, so 3 characters are reserved; the second is 4 bytes, so the string is cut to 2.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                           value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return narrow(value);
}

std::expected<std::string, std::string> read_body(HINTERNET request, std::size_t limit,
                                                  const Deadline& deadline) {
  std::string body;
  char buffer[16384];
  for (;;) {
    // Renewed for every read, so a server that sends a few bytes at a time cannot win the full
    // wait again with each piece.
    if (auto bounded = deadline.bound(request); !bounded) return std::unexpected(bounded.error());
    DWORD count = 0;
    if (!WinHttpReadData(request, buffer, sizeof buffer, &count)) return deadline.failure();
    // A successful read of zero bytes is the end of the body. An empty body therefore returns an
    // empty string.
    if (count == 0) return body;
    // body never exceeds limit, so the subtraction cannot wrap, while adding the two sizes could
    // overflow for a huge limit. With a limit of 20000 and 16384 bytes held, 3616 more are
    // accepted and 3617 fail.
    if (count > limit - body.size()) {
      return std::unexpected("the response body is longer than " + std::to_string(limit) +
                             " bytes");
    }
    body.append(buffer, count);
    if (auto left = deadline.check(); !left) return std::unexpected(left.error());
  }
}

bool is_credential(std::string_view name) {
  return equals_ignoring_ascii_case(name, "Authorization") ||
         equals_ignoring_ascii_case(name, "Cookie");
}

// The request's header lines. Credentials go to the first request's origin
// only, never to another that a redirect names, as libcurl does.
std::wstring header_block(std::initializer_list<const HttpHeaders*> sets, bool same_origin) {
  std::wstring lines;
  for (const HttpHeaders* set : sets) {
    for (const auto& [name, value] : *set) {
      if (same_origin || !is_credential(name)) lines += widen(name + ": " + value + "\r\n");
    }
  }
  return lines;
}

}  // namespace

// Lives on the heap because a mutex cannot be moved, while the client can. A client that was moved
// from has a null state_, so get() and options() must not be called on it.
struct HttpClient::State {
  HttpOptions options;
  std::mutex lock;
  Handle session;
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(HttpOptions options) {
  // A limit of zero or less would have every request expire before it is sent, so it is refused
  // here.
  if (options.timeout && options.timeout->count() <= 0) {
    return std::unexpected(std::string("the request time limit must be positive"));
  }
  auto state = std::make_unique<State>();
  // Not direct: the proxy the system has configured for WinHTTP.
  const DWORD access =
      options.direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  // The last argument, 0, opens a synchronous session. The request functions rely on this: each
  // WinHTTP call blocks and has its result ready when it returns.
  state->session = Handle(
      WinHttpOpen(L"tolvo-code-desktop", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (state->session.value == nullptr) {
    return std::unexpected("Failed to open a WinHTTP session: " + winhttp_error(GetLastError()));
  }
  state->options = std::move(options);
  return HttpClient(std::move(state));
}

const HttpOptions& HttpClient::options() const { return state_->options; }

std::expected<HttpResponse, std::string> HttpClient::get(std::string_view url,
                                                         const HttpHeaders& headers) {
  // Held until the body is read, so a second get() waits for the first. That wait does not count
  // against its time limit, as the deadline is made further down.
  std::lock_guard guard(state_->lock);
  const HttpOptions& options = state_->options;
  for (const HttpHeaders* set : {&options.headers, &headers}) {
    for (const auto& [name, value] : *set) {
      // A line break in a name or value would start a header line of its own, and a colon would
      // end the name early. Values may contain colons.
      if (name.empty() || has_line_break(name) || has_line_break(value) ||
          name.find(':') != std::string::npos) {
        return std::unexpected("invalid request header \"" + name + "\"");
      }
    }
  }

  auto current = Url::parse(url);
  if (!current) return std::unexpected("invalid URL " + std::string(url) + ": " + current.error());
  // Each hop is compared with the first origin, not the previous one. Going from host A to B and
  // back to A, credentials are left out for B and sent again to A.
  const std::string origin = current->origin();
  // Made once, outside the loop, so all redirects and the final body share one time limit.
  const Deadline deadline(options.timeout);
  for (long redirects = 0;; ++redirects) {
    const std::wstring header_lines =
        header_block({&options.headers, &headers}, current->origin() == origin);
    auto answer = send_request(state_->session.value, *current, header_lines, deadline);
    if (!answer) return std::unexpected(answer.error());
    std::optional<std::string> location;
    if (options.follow_redirects && is_redirect_status(answer->status)) {
      location = location_of(answer->request.value);
    }
    if (location) {
      // redirects counts those already followed. With a maximum of 10, the tenth is followed with
      // the count at 9 and the eleventh fails at 10; a maximum of 0 fails on the first.
      if (redirects >= options.max_redirects) {
        return std::unexpected("more than " + std::to_string(options.max_redirects) +
                               " redirects");
      }
      // A relative Location is resolved against the URL that gave it, so current has to stay
      // unchanged until parsing is done.
      auto next = Url::parse(*location, &*current);
      if (!next) return std::unexpected("invalid redirect to " + *location + ": " + next.error());
      current = std::move(*next);
      continue;
    }
    // Tested before the body is read, so the body of an error answer is not downloaded.
    if (options.fail_on_error_status && is_error_status(answer->status)) {
      return std::unexpected(status_error(answer->status));
    }
    auto body = read_body(answer->request.value, options.max_body_bytes, deadline);
    if (!body) return std::unexpected(body.error());
    if (options.require_utf8_body && !is_valid_utf8(*body)) {
      return std::unexpected(std::string("the response body is not valid UTF-8"));
    }
    return HttpResponse{static_cast<long>(answer->status), std::move(*body), current->href()};
  }
}

}  // namespace tolvo::platform
