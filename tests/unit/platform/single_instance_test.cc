#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "support/temp_dir.h"

namespace tolvo::platform {
namespace {

namespace fs = std::filesystem;
using tolvo::testing::TempDir;

struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Handover> handovers;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return handovers.size() >= count; });
  }
};

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsAndWorkingDirectory) {
  TempDir dir;
  SingleInstance first;
  ASSERT_EQ(first.claim(dir.path(), {}), InstanceRole::First);
  Received received;
  first.listen([&](Handover handover) {
    std::lock_guard lock(received.mutex);
    received.handovers.push_back(std::move(handover));
    received.changed.notify_all();
  });

  SingleInstance second;
  EXPECT_EQ(second.claim(dir.path(), {{"--open", "two words", "caf\xc3\xa9"}, "/some/where"}),
            InstanceRole::Second);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.handovers[0].args,
            (std::vector<std::string>{"--open", "two words", "caf\xc3\xa9"}));
  EXPECT_EQ(received.handovers[0].cwd, "/some/where");

  // Once the first instance is gone, the next launch is the first one.
  first.release();
  SingleInstance third;
  EXPECT_EQ(third.claim(dir.path(), {}), InstanceRole::First);
}

TEST(SingleInstance, TheSocketOfAnInstanceThatDiedIsTakenOver) {
  TempDir dir;
  // What a killed instance leaves: a bound socket file nobody listens on, and no lock.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (dir.path() / "instance.sock").string();
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  ASSERT_TRUE(fs::exists(path));

  SingleInstance instance;
  EXPECT_EQ(instance.claim(dir.path(), {}), InstanceRole::First);
}

TEST(SingleInstance, ThePrivateFolderIsTheUsersOwnAndClosed) {
  TempDir home;
  tolvo::testing::set_env("XDG_RUNTIME_DIR", home.path().c_str());
  auto dir = single_instance_dir("com.tolvo.code.test");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home.path() / "com.tolvo.code.test");
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);

  // A folder opened up by someone is closed again; a symbolic link is refused.
  fs::permissions(*dir, fs::perms::all);
  ASSERT_TRUE(single_instance_dir("com.tolvo.code.test"));
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directory(home / "elsewhere");
  fs::create_directory_symlink(home / "elsewhere", home / "linked");
  EXPECT_FALSE(single_instance_dir("linked"));
  tolvo::testing::set_env("XDG_RUNTIME_DIR", nullptr);
}

// Only the same user may hand a launch over: a peer of another user gets no
// answer and reaches no callback. Needs root to act as another user.
TEST(SingleInstance, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir dir;
  SingleInstance first;
  ASSERT_EQ(first.claim(dir.path(), {}), InstanceRole::First);
  Received received;
  first.listen([&](Handover handover) {
    std::lock_guard lock(received.mutex);
    received.handovers.push_back(std::move(handover));
    received.changed.notify_all();
  });
  // Let the other user reach the socket; the credentials check must still hold.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(first.socket_path(), fs::perms::all);

  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, first.socket_path().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    const char message[] = "{\"args\":[\"evil\"],\"cwd\":\"/\"}\n";
    (void)!send(fd, message, sizeof message - 1, MSG_NOSIGNAL);  // the refusal may close first
    char reply[8] = {};
    ssize_t n = read(fd, reply, sizeof reply);
    _exit(n > 0 ? 4 : 0);  // 0: no acknowledgement
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // A launch of the right user still gets through afterwards.
  SingleInstance second;
  EXPECT_EQ(second.claim(dir.path(), {{"ok"}, "/"}), InstanceRole::Second);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.handovers.size(), 1u);
  EXPECT_EQ(received.handovers[0].args, std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace tolvo::platform
