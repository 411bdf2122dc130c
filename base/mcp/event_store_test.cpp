/*
 * Exercises the store through its public calls, on one thread and with the default wait of zero,
 * so that After answers at once. One test picks sizes that force an eviction; the other
 * interleaves two streams of one session and checks who may replay them.
 */
#include "base/mcp/event_store.h"

#include <gtest/gtest.h>

namespace ot::mcpserver {
namespace {

TEST(EventStoreTest, TheOldestEventsGoBeyondTheLimitAndAnOversizedOneIsNotKept) {
  // Each event below counts 400 + 1 + 1 + 32 = 434 bytes: two make 868 and fit, a third makes
  // 1302, and evicting the first brings it back to 868.
  EventStore store(1000);
  const uint64_t a = store.NewStream();
  const StreamKey key{.Session = "s", .Stream = a, .Owner = "u"};
  std::optional<std::string> first = store.Append(key, std::string(400, 'x'));
  std::optional<std::string> second = store.Append(key, std::string(400, 'y'));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(store.After(*first, "s", "u").Events.size(), 1u);

  std::optional<std::string> third = store.Append(key, std::string(400, 'z'));
  EXPECT_LE(store.Bytes(), 1000u);
  EXPECT_FALSE(store.After(*first, "s", "u").Known) << "evicted";
  EXPECT_EQ(store.After(*second, "s", "u").Events.at(0).ID, *third);

  EXPECT_FALSE(store.Append(key, std::string(2000, 'w'))) << "larger than the store: sent, not kept";
  EXPECT_TRUE(store.After(*third, "s", "u").Known) << "and it evicted nothing";
}

TEST(EventStoreTest, OnlyTheSameSessionAndOwnerReplayAStream) {
  EventStore store(1 << 20);
  const StreamKey one{.Session = "s", .Stream = store.NewStream(), .Owner = "u"};
  const StreamKey two{.Session = "s", .Stream = store.NewStream(), .Owner = "u"};
  std::string start = *store.Append(one, "a");
  (void)store.Append(two, "other stream");
  (void)store.Append(one, "b");
  store.Finish(one.Stream);
  Replay r = store.After(start, "s", "u");
  // The other stream's event lies between "a" and "b" in the store and must not show up.
  ASSERT_EQ(r.Events.size(), 1u);
  EXPECT_EQ(r.Events[0].Data, "b");
  EXPECT_TRUE(r.Finished);
  EXPECT_FALSE(store.After(start, "t", "u").Known);
  EXPECT_FALSE(store.After(start, "s", "v").Known);
  // Not a number, so it is refused before any lookup.
  EXPECT_FALSE(store.After("x1", "s", "u").Known);
  store.DropSession("s");
  // Zero shows that the events of both streams were taken out of the count.
  EXPECT_EQ(store.Bytes(), 0u);
}

}  // namespace
}  // namespace ot::mcpserver
