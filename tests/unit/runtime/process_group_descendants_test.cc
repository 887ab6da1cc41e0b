// Descendants that leave the group, as daemons and Node's detached children
// do, still end with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/process_group.h"
#include "support/process_group_child.h"
#include "support/processes.h"

namespace tolvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ends_within;
using testing::finish;
using testing::process_alive;
using testing::read_line;
using testing::shell;

// Each prints the pid of a process that leaves the group (and the session).
struct Leaver {
  const char* name;
  const char* script;
};
const Leaver kLeavers[] = {
    {"setsid", "setsid sleep 1000 & echo $!"},
    {"a double fork with setsid", "(setsid sh -c 'sleep 1000 & echo $!' &)"},
    {"one that ignores SIGTERM", "setsid sh -c 'trap \"\" TERM; exec sleep 1000' & echo $!"},
};

// The descendant's pid once it has left the group.
pid_t left_the_group(ProcessGroupChild& child) {
  // std::stoi throws on an empty line, so a script that printed nothing ends the test here. The
  // pid can arrive before setsid has run in the new process, hence the loop below.
  const pid_t descendant = std::stoi(read_line(child.process.stdout_pipe.get()));
  // At most 1000 pauses of 10 ms, about 10 seconds. The pid is returned even when the descendant
  // is still in the group, so a caller that depends on the departure has to check the group
  // itself.
  for (int i = 0; i < 1000 && testing::process_group_of(descendant) == child.process_group; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return descendant;
}

TEST(ProcessGroupDescendants, ThatLeftTheGroupEndWithItsKill) {
  for (const Leaver& leaver : kLeavers) {
    SCOPED_TRACE(leaver.name);
    // The trailing exec keeps the group's main process alive as a sleep, so the kill finds both it
    // and the descendant running.
    auto child = spawn_process_group(shell(std::string(leaver.script) + "; exec sleep 1000"));
    ASSERT_TRUE(child) << child.error().text();
    const pid_t descendant = left_the_group(*child);
    ASSERT_TRUE(process_alive(descendant));
    ASSERT_NE(testing::process_group_of(descendant), child->process_group);
    finish(*child);
    // A failed EXPECT lets the test go on to the SIGKILL below, so a descendant that survived does
    // not sleep on for the rest of its 1000 seconds.
    EXPECT_TRUE(ends_within(descendant, 30s));
    ::kill(descendant, SIGKILL);
  }
}

TEST(ProcessGroupDescendants, StillRunningAfterTheMainProcessEndedEndWithTheKill) {
  for (const Leaver& leaver : kLeavers) {
    SCOPED_TRACE(leaver.name);
    // Here the main process ends by itself with status 3 while the descendant sleeps on.
    auto child = spawn_process_group(shell(std::string(leaver.script) + "; exit 3"));
    ASSERT_TRUE(child) << child.error().text();
    const pid_t descendant = left_the_group(*child);
    auto status = wait_process_group(*child);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(exit_status_text(*status), "exit code: 3");
    EXPECT_TRUE(process_alive(descendant)) << "the group counts as ended once its main process has";
    finish(*child);
    EXPECT_TRUE(ends_within(descendant, 30s));
    ::kill(descendant, SIGKILL);
  }
}

}  // namespace
}  // namespace tolvo::runtime
