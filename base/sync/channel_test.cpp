/*
 * Pins down what Channel<int> reports when it is full, closed, empty or shared between threads.
 * Queued values come out before kClosed, and an empty open channel ends the wait by timeout or
 * context.
 */
#include "base/sync/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace ot::sync {
namespace {

using namespace std::chrono_literals;
using Ints = Channel<int>;

TEST(Channel, OffersNeverWaitAndReceiversDrainAfterClose) {
  Ints ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));  // full: dropped
  // A zero timeout still yields the value, because Receive looks at the queue before the clock.
  EXPECT_EQ(ch.Receive(Context::Background(), 0ms).value, 1);
  ch.Close();
  EXPECT_FALSE(ch.TrySend(4));  // closed
  Ints::Received last = ch.Receive(Context::Background(), 1s);
  EXPECT_EQ(last.outcome, Ints::Outcome::kValue);
  EXPECT_EQ(last.value, 2);
  EXPECT_EQ(ch.Receive(Context::Background(), 1s).outcome, Ints::Outcome::kClosed);
}

TEST(Channel, ReceiveEndsByTimeoutOrContext) {
  Ints ch(1);
  EXPECT_EQ(ch.Receive(Context::Background(), 10ms).outcome, Ints::Outcome::kTimeout);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(20ms);
    c(std::nullopt);
  });
  // The 30 s limit is far beyond the 20 ms cancel, so kDone has to come from the context.
  EXPECT_EQ(ch.Receive(ctx, 30s).outcome, Ints::Outcome::kDone);
  canceller.join();
}

TEST(Channel, ConcurrentSendersAndOneReceiver) {
  // Room for 1000 exceeds the 4 * 200 = 800 sends, so none can find the channel full.
  Ints ch(1000);
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&] {
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(ch.TrySend(i));
    });
  }
  int got = 0;
  while (got < 800) {
    if (ch.Receive(Context::Background(), 5s).outcome != Ints::Outcome::kValue) break;
    ++got;
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(got, 800);
}

}  // namespace
}  // namespace ot::sync
