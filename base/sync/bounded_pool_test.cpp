#include "base/sync/bounded_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ot::sync {
namespace {

using namespace std::chrono_literals;

// A gate the tasks wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(BoundedPool, RunsAtMostItsWorkersAndHoldsTheProducerBackWhenFull) {
  constexpr size_t kWorkers = 2;
  constexpr size_t kQueued = 3;
  constexpr int kTasks = 20;
  BoundedPool pool(kWorkers, kQueued);
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> submitted{0};
  std::vector<std::atomic<int>> ran(kTasks);
  std::thread producer([&] {
    for (int i = 0; i < kTasks; ++i) {
      pool.Submit([&, i] {
        int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        gate.Wait();
        ++ran[i];
        --running;
      });
      ++submitted;
    }
  });
  // While the gate is shut, the producer gets no further than the workers and the queue hold,
  // plus the one task it waits to queue.
  for (int waited = 0; running.load() < static_cast<int>(kWorkers) && waited < 1000; ++waited) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(running.load(), static_cast<int>(kWorkers));
  EXPECT_EQ(submitted.load(), static_cast<int>(kWorkers + kQueued));
  gate.Open();
  producer.join();
  pool.Close();
  EXPECT_LE(most.load(), static_cast<int>(kWorkers));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(ran[i].load(), 1) << "task " << i;
}

TEST(BoundedPool, ATaskThatThrowsLeavesItsWorkerServing) {
  BoundedPool pool(1, 4);
  std::atomic<int> after{0};
  pool.Submit([] { throw std::runtime_error("boom"); });
  pool.Submit([&] { ++after; });
  pool.Close();
  EXPECT_EQ(after.load(), 1);
  // Once closed, a task runs on the caller's own thread.
  pool.Submit([&] { ++after; });
  EXPECT_EQ(after.load(), 2);
}

}  // namespace
}  // namespace ot::sync
