// Runs in flight per scenario, so that a delete or a publication waits until the scenario's runs
// have ended (and their documents were made) before it removes or moves the folder.
#include <atomic>

#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

std::function<void()> Registry::TrackScenarioRun(const models::ScenarioID& id) {
  std::string key = id.String();
  {
    std::lock_guard lock(runs_.mu);
    ++runs_.in_flight[key];
    ++runs_.total;
  }
  // The release holds the registry: a run's follow task may end after every other owner let go.
  auto released = std::make_shared<std::atomic<bool>>(false);
  return [self = shared_from_this(), key = std::move(key), released] {
    if (released->exchange(true)) return;
    std::lock_guard lock(self->runs_.mu);
    auto it = self->runs_.in_flight.find(key);
    if (it != self->runs_.in_flight.end() && --it->second == 0) self->runs_.in_flight.erase(it);
    --self->runs_.total;
    self->runs_.changed.notify_all();
  };
}

// The count lives under the lock, so a run tracked while this waits is waited for too, and one
// tracked after the wait ended starts a count of its own that the next drain sees.
void Registry::DrainScenarioRuns(const models::ScenarioID& id) {
  std::string key = id.String();
  std::unique_lock lock(runs_.mu);
  runs_.changed.wait(lock, [&] { return !runs_.in_flight.contains(key); });
}

void Registry::waitScenarioRuns() {
  std::unique_lock lock(runs_.mu);
  runs_.changed.wait(lock, [&] { return runs_.total == 0; });
}

}  // namespace ot::registry
