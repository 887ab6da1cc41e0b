/*
 * Decides with a non-blocking flock on a lock file whether this process is the first instance.
 * claim either keeps the lock and binds a listening socket, or connects to that socket, sends one
 * line of JSON and waits for the line "ok". listen starts a thread that runs serve, which answers
 * one peer at a time. release wakes that thread through a pipe and joins it before closing the
 * handles it uses. The lock is taken before the socket path is touched and dropped after the path
 * is removed, so the holder of the lock owns the path.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/json.h"
#include "platform/os_error.h"
#include "platform/single_instance.h"

namespace tolvo::platform {

namespace fs = std::filesystem;

namespace {

// read_line tests this before each recv, so a line can run past it by less than one 4096-byte
// buffer.
constexpr std::size_t kMaxMessage = 1 << 20;
// Applies to each send and recv call on its own, not to the exchange as a whole.
constexpr int kPeerTimeoutMs = 2000;
// A first instance that holds the lock may not be listening yet.
constexpr auto kConnectPatience = std::chrono::seconds(5);

// "{what}: {the system's message}" for the call that has just failed.
std::string failed(const std::string& what) { return what + ": " + last_os_error().message(); }

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating zero needs a byte too: with a 108-byte sun_path the longest path is 107 bytes.
  // The memcpy below copies that zero along.
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected("the single-instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The kernel recorded these credentials when the peer called connect or listen, so the peer cannot
// state a uid of its own. A failed query counts as another user.
bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == geteuid();
}

void set_timeouts(int fd) {
  timeval limit{kPeerTimeoutMs / 1000, (kPeerTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what was taken and goes on. Without
    // MSG_NOSIGNAL a peer that has gone would end this process with SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Reads up to the first newline; nothing on a time-out, an error or an over-long line.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buffer[4096];
  while (line.size() <= kMaxMessage) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before sending a newline; a time-out comes as -1. The partial
    // line is dropped in both cases.
    if (n <= 0) return std::nullopt;
    line.append(buffer, std::size_t(n));
    if (auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
  }
  return std::nullopt;
}

std::string encode(const Handover& handover) {
  Json message = {{"args", handover.args}, {"cwd", handover.cwd}};
  // Without indentation the dump stays on one line, since newlines inside strings are escaped, and
  // read_line can stop at the first newline. The replace handler puts U+FFFD for bytes that are
  // not UTF-8, where the default would throw.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Handover> decode(const std::string& line) {
  // With exceptions off, bad JSON gives a discarded value, which is_object below rejects like any
  // other non-object.
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array() ||
      !message.contains("cwd") || !message["cwd"].is_string()) {
    return std::nullopt;
  }
  Handover handover;
  for (const auto& arg : message["args"]) {
    if (!arg.is_string()) return std::nullopt;
    handover.args.push_back(arg.get<std::string>());
  }
  handover.cwd = message["cwd"].get<std::string>();
  return handover;
}

// Hands `mine` to the instance listening at `path`; false while nobody listens there yet.
std::expected<bool, std::string> hand_over(const fs::path& path, const Handover& mine) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  OwnedHandle socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!socket) return std::unexpected(failed("cannot create a socket"));
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // ENOENT is the gap before the first instance binds, ECONNREFUSED the one between bind and
    // listen, or a socket left by a dead instance. claim takes false as a reason to try again.
    if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN) return false;
    return std::unexpected(failed("cannot reach the running instance"));
  }
  set_timeouts(socket.get());
  // The folder is the user's own, but the listener must be too before it gets our arguments.
  if (!peer_is_this_user(socket.get())) {
    return std::unexpected("the running instance belongs to another user");
  }
  bool sent = write_all(socket.get(), encode(mine));
  auto reply = sent ? read_line(socket.get()) : std::nullopt;
  if (!reply || *reply != "ok") {
    return std::unexpected("the running instance did not take over this launch");
  }
  return true;
}

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(failed("cannot create " + dir.string()));
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link is refused even if it leads to a folder of
  // this user.
  if (::lstat(dir.c_str(), &info) != 0)
    return std::unexpected(failed("cannot read " + dir.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return std::unexpected(dir.string() + " is not a folder of this user");
  }
  // Any group or other bit counts: 0755 & 0077 is 0055, so the mode is reset, while 0700 gives 0
  // and is left alone.
  if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(failed("cannot make " + dir.string() + " private"));
  }
  return {};
}

}  // namespace

SingleInstance::~SingleInstance() { release(); }

std::expected<InstanceRole, std::string> SingleInstance::claim(const fs::path& dir,
                                                               const Handover& mine) {
  // A lock still held by this object would conflict with the one taken below, because flock treats
  // a second open of the file as another holder.
  release();
  fs::path lock_path = dir / "instance.lock";
  fs::path socket_path = dir / "instance.sock";
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());

  auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  // Each round tries the lock again, so a launch that is waiting becomes the first instance if the
  // holder dies meanwhile.
  while (true) {
    OwnedHandle lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!lock) return std::unexpected(failed("cannot open " + lock_path.string()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      lock_ = std::move(lock);
      break;
    }
    if (errno != EWOULDBLOCK) return std::unexpected(failed("cannot lock " + lock_path.string()));
    lock.reset();
    auto handed = hand_over(socket_path, mine);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return InstanceRole::Second;
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("another instance is running but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The lock is ours: whatever socket is there belongs to an instance that is gone.
  ::unlink(socket_path.c_str());
  listener_ = OwnedHandle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) {
    // The text is built before release, whose system calls can overwrite errno.
    auto error = failed("cannot create a socket");
    release();
    return std::unexpected(error);
  }
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    auto error = failed("cannot listen on " + socket_path.string());
    release();
    return std::unexpected(error);
  }
  socket_path_ = socket_path;
  // Launches can connect from here on, but they get no "ok" until listen has started serve; one
  // that waits past the receive time-out fails its claim.
  return InstanceRole::First;
}

void SingleInstance::listen(std::function<void(Handover)> on_handover) {
  if (!listener_ || thread_.joinable()) return;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  wake_read_ = OwnedHandle(wake[0]);
  wake_write_ = OwnedHandle(wake[1]);
  // The handles are set before the thread starts and change only after it is joined, so serve
  // reads them without a lock.
  thread_ = std::thread([this, on_handover = std::move(on_handover)] { serve(on_handover); });
}

void SingleInstance::serve(std::function<void(Handover)> on_handover) {
  while (true) {
    pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the listener, so a stop request wins over launches that are still queued. The
    // byte is left unread because the thread ends here.
    if (watched[1].revents) return;
    if (!(watched[0].revents & POLLIN)) continue;
    std::optional<Handover> handover;
    {
      OwnedHandle peer{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
      if (!peer) continue;
      set_timeouts(peer.get());
      if (peer_is_this_user(peer.get())) {
        if (auto line = read_line(peer.get())) handover = decode(*line);
      }
      // A refused or unreadable message gets no answer; the closed connection makes hand_over on
      // the other side report a failure.
      if (handover) write_all(peer.get(), "ok\n");
    }
    // Runs on the listener thread, so later launches and release wait for it. The callback must
    // not call release, which would join the thread it is running on.
    if (handover) on_handover(std::move(*handover));
  }
}

void SingleInstance::release() {
  if (thread_.joinable()) {
    char byte = 1;
    (void)!::write(wake_write_.get(), &byte, 1);
    thread_.join();
  }
  wake_read_.reset();
  wake_write_.reset();
  if (listener_) {
    ::unlink(socket_path_.c_str());
    listener_.reset();
  }
  // Comes last because the next holder binds its own socket at the same path, and an unlink after
  // this could remove that one.
  lock_.reset();
  socket_path_.clear();
}

std::expected<fs::path, std::string> single_instance_dir(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    fs::path dir = fs::path(runtime) / std::string(identifier);
    if (auto ready = ensure_private_dir(dir); !ready) return std::unexpected(ready.error());
    return dir;
  }
  fs::path cache;
  if (const char* value = std::getenv("XDG_CACHE_HOME"); value && value[0] == '/') {
    cache = value;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cache = fs::path(home) / ".cache";
  } else {
    return std::unexpected("neither XDG_RUNTIME_DIR nor HOME is set");
  }
  std::error_code error;
  fs::create_directories(cache / std::string(identifier), error);
  if (error) {
    return std::unexpected("cannot create " + (cache / std::string(identifier)).string() + ": " +
                           error.message());
  }
  // The guard gets a subfolder of its own, so the 0700 mode is not forced on the cache folder
  // around it.
  fs::path dir = cache / std::string(identifier) / "instance";
  if (auto ready = ensure_private_dir(dir); !ready) return std::unexpected(ready.error());
  return dir;
}

Handover this_launch() {
  Handover launch;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each argument ends with a zero byte, and the search skips the program name. From "app\0a\0\0"
  // the loop takes "a" and then an empty argument, which is kept. An unreadable file gives no
  // arguments.
  std::size_t start = all.find('\0');
  while (start != std::string::npos && start + 1 < all.size()) {
    std::size_t end = all.find('\0', start + 1);
    launch.args.push_back(all.substr(start + 1, end - start - 1));
    start = end;
  }
  std::error_code error;
  launch.cwd = fs::current_path(error).string();
  return launch;
}

}  // namespace tolvo::platform
