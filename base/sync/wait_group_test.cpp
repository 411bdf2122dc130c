/*
 * Holds three threads at a Signal to compare the group's count before and after they finish.
 */
#include "base/sync/wait_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/sync/signal.h"

namespace ot::sync {
namespace {

TEST(WaitGroup, WaitReturnsOnlyOnceEveryTaskIsDone) {
  WaitGroup group;
  group.Wait();  // nothing in flight
  Signal release;
  std::atomic<int> finished = 0;
  std::vector<std::thread> tasks;
  // Added before the threads start, so Wait cannot see zero early.
  group.Add(3);
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([&] {
      release.Wait();
      finished.fetch_add(1);
      group.Done();
    });
  }
  // No task has passed release yet, so the count is exactly 3.
  EXPECT_EQ(group.Count(), 3);
  release.Complete();
  group.Wait();
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(group.Count(), 0);
  for (std::thread& t : tasks) t.join();
}

}  // namespace
}  // namespace ot::sync
