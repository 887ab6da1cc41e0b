#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvo::testing {

// A loopback port that nothing listens on (bound for a moment, then freed).
uint16_t closed_port();

// What the server sends for one path.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waits this long before the status line.
  std::chrono::milliseconds delay{0};
  // Sends the body in pieces of this many bytes with a pause between them; 0 sends it whole.
  std::size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_pause{0};
  // Sends the headers, then never finishes the body (until the server stops).
  bool stall_body = false;
  // In place of body: this many filler bytes, made as they are sent, so that the server holds
  // none of them.
  std::uint64_t filler_bytes = 0;
  // In place of body: filler bytes with no length announced, until the client goes away or the
  // server stops.
  bool endless = false;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line: a path, or an absolute URL through a proxy
  std::vector<std::pair<std::string, std::string>> headers;

  std::string header(std::string_view name) const;
};

// A small HTTP/1.1 server on 127.0.0.1 with a fixed port, one thread per connection, one
// request per connection. Unknown paths get 404.
class LocalHttpServer {
 public:
  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Paths are matched without the query; a proxied request matches by its path too.
  void route(const std::string& path, Reply reply);
  // Requests for `path` are read and recorded but not answered until `release(path)`, so a test
  // can act between a request and its answer.
  void hold(const std::string& path);
  void release(const std::string& path);
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  std::vector<RecordedRequest> requests() const;

 private:
  void accept_loop();
  void serve(std::intptr_t fd);
  bool pause(std::chrono::milliseconds how_long) const;

  std::intptr_t listen_fd_ = -1;  // a socket of either platform
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::map<std::string, Reply> routes_;
  std::set<std::string> held_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace tolvo::testing
