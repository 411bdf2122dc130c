/*
 * Checks that completion releases both forms of Wait, and that a context ending first returns its
 * own error and leaves the signal pending.
 */
#include "base/sync/signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace ot::sync {
namespace {

using namespace std::chrono_literals;

TEST(Signal, CompletesOnceAndWakesEveryWaiter) {
  Signal s;
  EXPECT_FALSE(s.IsCompleted());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread plain([&] { s.Wait(); });
  std::thread withContext([&, c = ctx] { EXPECT_TRUE(s.Wait(c).ok()); });
  // Gives both threads time to block, so that Complete has waiters to wake; the assertions hold
  // even if one arrives late.
  std::this_thread::sleep_for(20ms);
  s.Complete();
  // The repeat takes the early return in Complete.
  s.Complete();
  plain.join();
  withContext.join();
  EXPECT_TRUE(s.IsCompleted());
  cancel(std::nullopt);
  EXPECT_TRUE(s.Wait(ctx).ok());  // completed wins over an ended context
  EXPECT_TRUE(Signal::Completed()->IsCompleted());
}

TEST(Signal, AContextThatEndsFirstEndsTheWait) {
  Signal s;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  Status waited = s.Wait(ctx);
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(Is(waited.error(), ErrDeadlineExceeded));
  cancel(std::nullopt);
  auto [ctx2, cancel2] = Context::WithCancel(Context::Background());
  std::thread canceller([c = cancel2] {
    std::this_thread::sleep_for(20ms);
    c(std::nullopt);
  });
  // Cancelling yields ErrCanceled, where the timeout above yields ErrDeadlineExceeded.
  EXPECT_TRUE(Is(s.Wait(ctx2).error(), ErrCanceled));
  canceller.join();
  EXPECT_FALSE(s.IsCompleted());
}

}  // namespace
}  // namespace ot::sync
