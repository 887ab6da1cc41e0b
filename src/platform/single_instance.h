#pragma once

// One running instance per user and application. The first instance holds a
// lock file and listens on a Unix-domain socket, both in a folder only the
// user can enter; a later launch finds the lock taken, hands its arguments
// and working directory to the first instance over the socket, and ends.
// A first instance that died leaves its socket behind; the lock dies with it,
// so the next launch takes the socket over.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/owned_handle.h"

namespace tolvo::platform {

struct Handover {
  std::vector<std::string> args;  // without the program itself
  std::string cwd;
};

enum class InstanceRole { First, Second };

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance in `dir`, or hands `mine` to the one running
  // there (Second: delivered and acknowledged).
  std::expected<InstanceRole, std::string> claim(const std::filesystem::path& dir,
                                                 const Handover& mine);
  // First instance: from now on calls `on_handover` on a listener thread for
  // each later launch of the same user.
  void listen(std::function<void(Handover)> on_handover);
  // Stops listening and gives the instance up.
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  void serve(std::function<void(Handover)> on_handover);

  OwnedHandle lock_;
  OwnedHandle listener_;
  OwnedHandle wake_read_;
  OwnedHandle wake_write_;
  std::thread thread_;
  std::filesystem::path socket_path_;
};

// The private folder of `identifier`'s guard: under $XDG_RUNTIME_DIR, else
// under the user's cache folder; created 0700 and checked to be the user's own.
std::expected<std::filesystem::path, std::string> single_instance_dir(std::string_view identifier);

// This process's arguments and working directory.
Handover this_launch();

}  // namespace tolvo::platform
