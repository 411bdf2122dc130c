/*
 * Drives contexts through cancelling, deadlines, waiting and value lookup, checking what Err,
 * Cause and Wait report after each. Parent and child share an end in two ways: a cancel is pushed
 * down to registered children, while a deadline is copied at derivation and compared with the
 * clock. Two tests run on real time, with delays of 10 to 20 ms.
 */
#include "base/context/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/status_matchers.h"

namespace ot {
namespace {

using ::ot::testing::IsOk;

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context ctx = Context::Background();
  EXPECT_THAT(ctx.Err(), IsOk());
  EXPECT_FALSE(ctx.CanEnd());
  EXPECT_FALSE(ctx.Deadline());
}

TEST(Context, CancelEndsTheContextAndItsChildrenWithTheCause) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  // The hour is far longer than the test, so the child can only end through its parent's cancel.
  auto [child, cancel_child] = Context::WithTimeout(parent, 1h);
  EXPECT_TRUE(child.CanEnd());
  cancel(Error::New("shutting down"));
  ASSERT_FALSE(child.Err().ok());
  EXPECT_TRUE(Is(child.Err().error(), ErrCanceled));
  EXPECT_EQ(child.Err().error().message(), "context canceled");
  EXPECT_EQ(child.Cause().error().message(), "shutting down");
  cancel(std::nullopt);  // a second cancel changes nothing
  EXPECT_EQ(parent.Cause().error().message(), "shutting down");
  cancel_child(std::nullopt);

  // A child derived from an ended parent starts ended.
  auto late = Context::WithCancel(parent);
  EXPECT_TRUE(late.ctx.Done());
}

TEST(Context, DeadlinePassesWithoutATimerAndChildrenInheritTheEarlierOne) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  auto [child, cancel_child] = Context::WithTimeout(ctx, 1h);
  // Derive keeps the earlier deadline: the child asked for 1h but holds the 20ms one.
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
  // A default stop_token can never request a stop, so only the deadline can end this wait.
  EXPECT_TRUE(child.Wait(std::stop_token{}));
  ASSERT_FALSE(child.Err().ok());
  EXPECT_TRUE(Is(child.Err().error(), ErrDeadlineExceeded));
  // No end has been stored in ctx yet; End compares the clock with the deadline before it picks
  // the error.
  cancel(std::nullopt);
  // Already ended by its deadline: the cancel does not rewrite the reason.
  EXPECT_TRUE(Is(ctx.Err().error(), ErrDeadlineExceeded));
  cancel_child(std::nullopt);
}

TEST(Context, WaitReturnsOnCancelFromAnotherThreadOrOnStop) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([cancel_fn = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel_fn(std::nullopt);
  });
  // If the cancel wins the race and runs first, Wait finds the stored error and returns without
  // sleeping.
  EXPECT_TRUE(ctx.Wait(std::stop_token{}));
  canceller.join();

  auto live = Context::WithCancel(Context::Background());
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  EXPECT_FALSE(live.ctx.Wait(stop.get_token()));
  stopper.join();
  // A stop request ends the wait alone; the context stays live.
  EXPECT_FALSE(live.ctx.Done());
}

TEST(Context, ValuesAreFoundThroughTheChainAndSurviveWithoutCancel) {
  static const int key = 0;
  // The explicit std::string matters: a bare literal would be stored as const char*, and the
  // any_cast below would throw.
  Context with = Context::WithValue(Context::Background(), &key, std::string("lab-1"));
  auto [ctx, cancel] = Context::WithCancel(with);
  Context detached = Context::WithoutCancel(ctx);
  cancel(std::nullopt);
  EXPECT_TRUE(ctx.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.CanEnd());
  ASSERT_NE(detached.Value(&key), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*detached.Value(&key)), "lab-1");
  // Equal in value to `key` but at another address, so the lookup must miss.
  static const int other = 0;
  EXPECT_EQ(detached.Value(&other), nullptr);
}

}  // namespace
}  // namespace ot
