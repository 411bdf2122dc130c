// Runs in flight per scenario: drains wait for every run tracked before they return.
#include <atomic>
#include <future>
#include <thread>

#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::registry {
namespace {

using namespace std::chrono_literals;

class RunTrackingTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    Started();
  }
  // A drain of the scenario on a task of its own; its result is how many releases had been
  // made when it returned. A drain that returns too early reads fewer than it waited for,
  // whenever it returns.
  std::future<int> DrainCounting(const models::ScenarioID& id) {
    return std::async(std::launch::async, [this, id] {
      reg->DrainScenarioRuns(id);
      return released.load();
    });
  }
  // Counts a release, then makes it.
  void Release(const std::function<void()>& release) {
    ++released;
    release();
  }
  // Gives a drain that does not wait the time to return, so that it reads too few releases.
  static void Pause() { std::this_thread::sleep_for(50ms); }

  std::atomic<int> released{0};
};

TEST_F(RunTrackingTest, ANeverTrackedScenarioDrainsAtOnce) {
  // Nothing is released here, so a drain that waited would never return: bounded, it fails.
  std::future<int> none = DrainCounting(flock.ID);
  ASSERT_EQ(none.wait_for(30s), std::future_status::ready) << "a drain with no run tracked waits";
  EXPECT_EQ(none.get(), 0);
  std::function<void()> other = reg->TrackScenarioRun(herd.ID);
  std::future<int> beside = DrainCounting(flock.ID);  // another scenario's run does not hold it
  ASSERT_EQ(beside.wait_for(30s), std::future_status::ready) << "another scenario's run holds the drain";
  EXPECT_EQ(beside.get(), 0);
  other();
}

// A run tracked while a drain waits is waited for too; a release called twice counts once.
TEST_F(RunTrackingTest, ADrainWaitsForRunsTrackedWhileItWaits) {
  std::function<void()> first = reg->TrackScenarioRun(flock.ID);
  std::future<int> drained = DrainCounting(flock.ID);
  Pause();
  std::function<void()> second = reg->TrackScenarioRun(flock.ID);
  Release(first);
  Release(first);  // counts once: the drain still waits for the second
  Pause();
  Release(second);
  EXPECT_EQ(drained.get(), 3);

  // After the drain, a new run starts a count of its own that the next drain waits for.
  std::function<void()> third = reg->TrackScenarioRun(flock.ID);
  std::future<int> next = DrainCounting(flock.ID);
  Pause();
  Release(third);
  EXPECT_EQ(next.get(), 4);
}

TEST_F(RunTrackingTest, CloseWaitsForEveryTrackedRun) {
  std::function<void()> run = reg->TrackScenarioRun(flock.ID);
  std::thread ender([&] {
    Pause();
    Release(run);
  });
  reg->Close();
  EXPECT_EQ(released.load(), 1);
  ender.join();
}

}  // namespace
}  // namespace ot::registry
