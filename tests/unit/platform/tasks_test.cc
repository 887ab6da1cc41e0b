#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvo::platform {
namespace {

TEST(TaskRuntime, JoinGivesTheValueOrThePanic) {
  TaskRuntime tasks;
  EXPECT_EQ(tasks.spawn([] { return 42; }).join(), 42);
  auto failed = tasks.spawn_blocking([]() -> int { throw std::runtime_error("boom"); }).join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "task panicked: boom");
  EXPECT_TRUE(tasks.spawn([] {}).join());
}

TEST(TaskRuntime, ATaskCanWaitForABlockingJob) {
  TaskRuntime tasks;
  auto outer = tasks.spawn([&tasks] {
    // The blocking job runs on its own pool while this task waits for it.
    return tasks.spawn_blocking([] { return std::string("picked"); }).join().value();
  });
  EXPECT_EQ(outer.join(), "picked");
}

TEST(TaskRuntime, ManyBlockingJobsRunAtOnce) {
  TaskRuntime tasks;
  std::mutex mutex;
  std::condition_variable cv;
  int waiting = 0;
  std::vector<JoinHandle<std::monostate>> jobs;
  for (int i = 0; i < 8; ++i) {
    jobs.push_back(tasks.spawn_blocking([&] {
      std::unique_lock lock(mutex);
      ++waiting;
      cv.notify_all();
      // Every job waits until all eight are running: a fixed-size pool would hang here.
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == 8; });
    }));
  }
  for (auto& job : jobs) job.join();
  EXPECT_EQ(waiting, 8);
}

}  // namespace
}  // namespace tolvo::platform
