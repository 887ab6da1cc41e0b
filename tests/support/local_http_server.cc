/*
 * Serves canned HTTP replies on a loopback port and records what was asked. One thread accepts,
 * and each connection gets its own thread that reads a request head, records it, looks up the
 * reply by path, waits while that path is held, then writes. lock_ guards the routes, held paths,
 * recorded requests and connection threads. Waiting loops wake often to check stopping_, which
 * lets the destructor join the threads.
 */
#include "support/local_http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace tolvo::testing {
namespace {

#ifdef _WIN32
using socklen_t = int;
using NativeSocket = SOCKET;
constexpr int NO_SIGNAL = 0;
// Sockets block; the endless replies that need this are not served under Wine.
constexpr int DONT_WAIT = 0;
constexpr int CLOSE_ON_EXEC = 0;
// Winsock refuses socket calls until WSAStartup has succeeded, so it runs during static
// initialization.
const bool winsock_started = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
int close(std::intptr_t socket) { return closesocket(static_cast<SOCKET>(socket)); }
int poll(pollfd* sockets, unsigned long count, int timeout) {
  return WSAPoll(sockets, count, timeout);
}
std::intptr_t accept4(SOCKET socket, sockaddr* address, int* length, int) {
  const SOCKET accepted = ::accept(socket, address, length);
  return accepted == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(accepted);
}
#else
using NativeSocket = int;
// Without this flag, writing to a client that has hung up would raise SIGPIPE and end the test
// process; with it, send just returns an error.
constexpr int NO_SIGNAL = MSG_NOSIGNAL;
constexpr int DONT_WAIT = MSG_DONTWAIT;
constexpr int CLOSE_ON_EXEC = SOCK_CLOEXEC;
#endif

NativeSocket native(std::intptr_t socket) { return static_cast<NativeSocket>(socket); }

// A socket of either platform as this file keeps it; -1 when there is none.
std::intptr_t open_socket() {
  const auto socket = ::socket(AF_INET, SOCK_STREAM | CLOSE_ON_EXEC, 0);
#ifdef _WIN32
  if (socket == INVALID_SOCKET) return -1;
#endif
  return static_cast<std::intptr_t>(socket);
}

}  // namespace

// Binds port 0 so the system picks a free port, reads the number back and closes the socket
// without ever listening. A connection to that port is then refused, as long as nothing else has
// taken it since.
uint16_t closed_port() {
  const std::intptr_t fd = open_socket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(native(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  socklen_t length = sizeof address;
  getsockname(native(fd), reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool send_all(std::intptr_t fd, std::string_view data) {
  while (!data.empty()) {
    // Capped because Winsock's send takes an int length; the loop sends whatever a partial send
    // left over.
    const auto n = ::send(native(fd), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)),
                          NO_SIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string path_of(std::string target) {
  if (std::size_t scheme = target.find("://"); scheme != std::string::npos) {
    std::size_t slash = target.find('/', scheme + 3);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  // Names are compared without regard to case; the first match wins, and a missing header gives an
  // empty string.
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return {};
}

LocalHttpServer::LocalHttpServer() {
  listen_fd_ = open_socket();
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(native(listen_fd_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(native(listen_fd_), 64) != 0 ||
      ::getsockname(native(listen_fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since accept_loop needs the socket to be listening already.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalHttpServer::~LocalHttpServer() {
  stopping_ = true;
  // The acceptor is joined first so that no connection can be added after the swap. The connection
  // threads are joined outside lock_ because serve takes it too; holding it here could deadlock.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard guard(lock_);
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  close(listen_fd_);
}

void LocalHttpServer::route(const std::string& path, Reply reply) {
  std::lock_guard guard(lock_);
  // Replaces an earlier reply for the path. A request already past its lookup keeps the copy it
  // took.
  routes_[path] = std::move(reply);
}

void LocalHttpServer::hold(const std::string& path) {
  std::lock_guard guard(lock_);
  held_.insert(path);
}

void LocalHttpServer::release(const std::string& path) {
  std::lock_guard guard(lock_);
  held_.erase(path);
}

std::string LocalHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Sleeps in 5 ms steps and returns false as soon as the server is stopping, which tells the caller
// to give up on its reply.
bool LocalHttpServer::pause(std::chrono::milliseconds how_long) const {
  auto until = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping_;
}

void LocalHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd p{native(listen_fd_), POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const std::intptr_t fd = accept4(native(listen_fd_), nullptr, nullptr, CLOSE_ON_EXEC);
    if (fd < 0) continue;
    std::lock_guard guard(lock_);
    connections_.emplace_back([this, fd] {
      // serve returns from many places, so the socket is closed here, once, for all of them.
      serve(fd);
      close(fd);
    });
  }
}

void LocalHttpServer::serve(std::intptr_t fd) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the headers; a request body is not parsed or recorded.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{native(fd), POLLIN, 0};
    if (stopping_) return;
    if (poll(&p, 1, 20) <= 0) continue;
    const auto n = ::recv(native(fd), buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }

  RecordedRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  std::size_t sp2 = request_line.find(' ', sp1 + 1);
  request.method = request_line.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from index 4:
  // "/a".
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end + 2;
  while (true) {
    std::size_t end = head.find("\r\n", pos);
    // An empty line, where the next break is right at pos, ends the headers.
    if (end == pos || end == std::string::npos) break;
    std::string line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }

  Reply reply;
  const std::string path = path_of(request.target);
  {
    std::lock_guard guard(lock_);
    // Recorded before any hold or delay, so a test can see the request arrive while its reply is
    // still kept back.
    requests_.push_back(request);
    auto found = routes_.find(path);
    if (found != routes_.end()) {
      reply = found->second;
    } else {
      reply.status = 404;
      reply.body = "not found";
    }
  }

  // Takes lock_ anew for each check; keeping it across the wait would block release().
  auto held = [&] {
    std::lock_guard guard(lock_);
    return held_.contains(path);
  };
  while (held()) {
    if (!pause(std::chrono::milliseconds(5))) return;
  }
  // The delay begins only once the path is no longer held.
  if (!pause(reply.delay)) return;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // An endless reply announces no length, so the client can only take the closing of the
  // connection as its end. Otherwise filler_bytes, when set, overrides the body's size.
  if (!reply.endless) {
    const std::uint64_t length = reply.filler_bytes > 0 ? reply.filler_bytes : reply.body.size();
    out += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (!send_all(fd, out)) return;
  if (reply.endless || reply.filler_bytes > 0) {
    const std::string filler(64 * 1024, 'f');
    std::uint64_t left = reply.filler_bytes;
    while (reply.endless || left > 0) {
      // With filler_bytes at 100000, the pieces are 65536 and then 34464 bytes.
      const std::size_t piece =
          reply.endless ? filler.size() : std::min<std::uint64_t>(left, filler.size());
      // A client that stops reading must not keep the server from stopping.
      std::string_view rest(filler.data(), piece);
      while (!rest.empty()) {
        if (stopping_) return;
        pollfd p{native(fd), POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const auto n = ::send(native(fd), rest.data(), static_cast<int>(rest.size()),
                              NO_SIGNAL | DONT_WAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (!reply.endless) left -= piece;
    }
    return;
  }
  if (reply.stall_body) {
    // The headers promised the full length, so a 10-byte body stops after 5 and the client is left
    // waiting until the server stops.
    send_all(fd, std::string_view(reply.body).substr(0, reply.body.size() / 2));
    while (pause(std::chrono::milliseconds(50))) {
    }
    return;
  }
  if (reply.chunk_bytes == 0) {
    send_all(fd, reply.body);
    return;
  }
  // Plain slices of the body, not HTTP chunked encoding. Ten bytes with chunk_bytes at 4 go out as
  // 4, 4 and 2, with two pauses and none after the last.
  std::string_view rest = reply.body;
  while (!rest.empty()) {
    std::string_view piece = rest.substr(0, reply.chunk_bytes);
    if (!send_all(fd, piece)) return;
    rest.remove_prefix(piece.size());
    if (!rest.empty() && !pause(reply.chunk_pause)) return;
  }
}

}  // namespace tolvo::testing
