/*
 * Covers sharing and exclusion through the try calls, the preference for a waiting writer, and
 * mutual exclusion under load.
 */
#include "base/sync/rwmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>

namespace ot::sync {
namespace {

using namespace std::chrono_literals;

TEST(RWMutex, ReadersShareWritersExclude) {
  RWMutex mu;
  std::shared_lock a(mu);
  // A second shared hold on the same thread succeeds here because no writer is waiting.
  EXPECT_TRUE(mu.try_lock_shared());
  EXPECT_FALSE(mu.try_lock());
  mu.unlock_shared();
  a.unlock();
  EXPECT_TRUE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock_shared());
  mu.unlock();
}

TEST(RWMutex, AWaitingWriterHoldsBackNewReaders) {
  RWMutex mu;
  mu.lock_shared();
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    std::unique_lock write(mu);
    writer_in = true;
  });
  // Wait until the writer is queued: from then on a new reader is refused.
  while (mu.try_lock_shared()) {
    // A probe that got in must be released, or its count would keep the writer out for good.
    mu.unlock_shared();
    std::this_thread::sleep_for(1ms);
  }
  // The first lock_shared is still held, so the writer is queued but cannot have entered.
  EXPECT_FALSE(writer_in);
  mu.unlock_shared();
  writer.join();
  EXPECT_TRUE(writer_in);
  EXPECT_TRUE(mu.try_lock_shared());
  mu.unlock_shared();
}

TEST(RWMutex, CountsStayConsistentUnderContention) {
  RWMutex mu;
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (i % 4 == 0) {
          std::unique_lock write(mu);
          ++total;
        } else {
          std::shared_lock read(mu);
          (void)total;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // i % 4 == 0 holds for 500 of 2000 passes per thread. The counter is a plain long, so
  // overlapping writers could lose increments.
  EXPECT_EQ(total, 4 * 500);
}

}  // namespace
}  // namespace ot::sync
