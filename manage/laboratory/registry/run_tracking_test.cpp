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
  // Whether the future is still waiting after a short while (it must not have returned yet).
  static bool StillWaiting(std::future<void>& f) { return f.wait_for(50ms) == std::future_status::timeout; }
};

TEST_F(RunTrackingTest, ANeverTrackedScenarioDrainsAtOnce) {
  reg->DrainScenarioRuns(flock.ID);
  std::function<void()> other = reg->TrackScenarioRun(herd.ID);
  reg->DrainScenarioRuns(flock.ID);  // another scenario's run does not hold it
  other();
}

// A run tracked while a drain waits is waited for too; a release called twice counts once.
TEST_F(RunTrackingTest, ADrainWaitsForRunsTrackedWhileItWaits) {
  std::function<void()> first = reg->TrackScenarioRun(flock.ID);
  std::future<void> drained = std::async(std::launch::async, [&] { reg->DrainScenarioRuns(flock.ID); });
  EXPECT_TRUE(StillWaiting(drained));
  std::function<void()> second = reg->TrackScenarioRun(flock.ID);
  first();
  first();
  EXPECT_TRUE(StillWaiting(drained));
  second();
  drained.get();

  // After the drain, a new run starts a count of its own that the next drain waits for.
  std::function<void()> third = reg->TrackScenarioRun(flock.ID);
  std::future<void> next = std::async(std::launch::async, [&] { reg->DrainScenarioRuns(flock.ID); });
  EXPECT_TRUE(StillWaiting(next));
  third();
  next.get();
}

TEST_F(RunTrackingTest, CloseWaitsForEveryTrackedRun) {
  std::function<void()> run = reg->TrackScenarioRun(flock.ID);
  std::atomic<bool> released{false};
  std::thread ender([&] {
    std::this_thread::sleep_for(50ms);
    released = true;
    run();
  });
  reg->Close();
  EXPECT_TRUE(released);
  ender.join();
}

}  // namespace
}  // namespace ot::registry
