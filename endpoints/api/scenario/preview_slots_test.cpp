/*
 * Checks that the process-wide slot table gives a scenario's slot to one holder at a time, first
 * step by step in one thread, then under eight racing threads.
 */
#include "endpoints/api/scenario/preview_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ot::scenario {
namespace {

const models::ScenarioID kOne = *models::ParseScenarioID("00000000-0000-4000-8000-000000000001");
const models::ScenarioID kTwo = *models::ParseScenarioID("00000000-0000-4000-8000-000000000002");

TEST(PreviewSlot, OnePreviewOfAScenarioIsSetUpAtATime) {
  std::optional<PreviewSlot> first = PreviewSlot::TryTake(kOne);
  ASSERT_TRUE(first);
  EXPECT_FALSE(PreviewSlot::TryTake(kOne));
  EXPECT_TRUE(PreviewSlot::TryTake(kTwo));
  // A moved slot is still one slot: the moved-from one releases nothing.
  std::optional<PreviewSlot> moved(std::move(*first));
  first.reset();
  EXPECT_FALSE(PreviewSlot::TryTake(kOne));
  moved.reset();
  EXPECT_TRUE(PreviewSlot::TryTake(kOne));
}

TEST(PreviewSlot, RacingTakersGetTheSlotOnceAtATime) {
  std::atomic<int> holding{0}, most{0};
  std::vector<std::thread> takers;
  for (int i = 0; i < 8; ++i) {
    takers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        std::optional<PreviewSlot> slot = PreviewSlot::TryTake(kOne);
        if (!slot) continue;
        const int now = ++holding;
        int seen = most.load();
        // Raises most to now if now is larger; a failed exchange reloads seen, so the loop ends
        // once another thread has stored as much.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Counts down while the slot is still held; after its release the next taker could be
        // counted beside this one and push most to 2.
        --holding;
      }
    });
  }
  for (std::thread& t : takers) t.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace ot::scenario
