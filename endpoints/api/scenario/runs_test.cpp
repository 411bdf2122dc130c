/*
 * Exercises the run table through its marks and slots: waiting for one scenario, giving up on a
 * timeout, refusing a second setup, and lifetime. The tests use real threads and short sleeps,
 * with no fake clock.
 */
#include "endpoints/api/scenario/runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ot::scenario {
namespace {

using namespace std::chrono_literals;

const models::ScenarioID kOne = *models::ParseScenarioID("00000000-0000-4000-8000-000000000001");
const models::ScenarioID kTwo = *models::ParseScenarioID("00000000-0000-4000-8000-000000000002");

TEST(Runs, DrainWaitsForTheScenariosMarksOnly) {
  auto runs = Runs::New();
  std::optional<RunMark> one(runs->Track(kOne));
  RunMark other = runs->Track(kTwo);
  std::atomic<bool> drained{false};
  std::thread waiter([&] {
    EXPECT_TRUE(runs->Drain(Context::Background(), kOne).ok());
    drained = true;
  });
  // Gives the waiter time to enter Drain; one that ignored the mark would have set the flag by
  // now.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(drained);
  one->End();
  one->End();  // a second end changes nothing
  waiter.join();
  EXPECT_TRUE(drained);
  other.End();
  // Hangs if the second End above had counted: two marks less three ends would leave the total at
  // -1, never 0.
  runs->DrainAll();
}

TEST(Runs, ADrainGivesUpWhenItsContextEnds) {
  auto runs = Runs::New();
  RunMark held = runs->Track(kOne);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 100ms);
  EXPECT_FALSE(runs->Drain(ctx, kOne).ok());
}

TEST(Runs, OnePreviewOfAScenarioIsSetUpAtATime) {
  auto runs = Runs::New();
  std::optional<PreviewSlot> first = runs->TryPreview(kOne);
  ASSERT_TRUE(first);
  EXPECT_FALSE(runs->TryPreview(kOne));
  // The temporary slot is released at the end of this statement.
  EXPECT_TRUE(runs->TryPreview(kTwo));
  first.reset();
  EXPECT_TRUE(runs->TryPreview(kOne));
}

TEST(Runs, AMarkOutlivingItsOwnerKeepsTheTableAlive) {
  std::optional<RunMark> mark;
  {
    auto runs = Runs::New();
    mark.emplace(runs->Track(kOne));
  }
  // The mark is the table's last owner here.
  mark->End();
}

}  // namespace
}  // namespace ot::scenario
