/*
 * Counts preview runs and setup slots in one table under one mutex, and lets callers wait for them
 * to finish. Marks and slots report back on destruction, and that wakes the waiters.
 */
#include "endpoints/api/scenario/runs.h"

#include <chrono>

namespace ot::scenario {

void RunMark::End() {
  if (!runs_) return;
  // The local pointer keeps the table alive until end has unlocked its mutex, even when this mark
  // was the last owner.
  std::shared_ptr<Runs> runs = std::move(runs_);
  runs_.reset();
  runs->end(id_);
}

// A moved-from slot holds no table and releases nothing.
PreviewSlot::~PreviewSlot() {
  if (runs_) runs_->release(id_);
}

RunMark Runs::Track(const models::ScenarioID& id) {
  std::lock_guard lock(mu_);
  ++tracked_[id.String()];
  ++total_;
  return RunMark(shared_from_this(), id.String());
}

void Runs::end(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = tracked_.find(id);
  // Two marks on one scenario count 2, then 1, then the entry goes, so Drain can test for the key
  // alone.
  if (it != tracked_.end() && --it->second <= 0) tracked_.erase(it);
  --total_;
  changed_.notify_all();
}

Status Runs::Drain(const Context& ctx, const models::ScenarioID& id) {
  std::unique_lock lock(mu_);
  const std::string key = id.String();
  // The context's end is noticed within a short wait; runs end through notify.
  while (tracked_.contains(key)) {
    if (Status alive = ctx.Err(); !alive.ok()) return alive;
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return {};
}

void Runs::DrainAll() {
  std::unique_lock lock(mu_);
  // Setup slots count as well as runs.
  changed_.wait(lock, [&] { return total_ == 0 && previewing_.empty(); });
}

std::optional<PreviewSlot> Runs::TryPreview(const models::ScenarioID& id) {
  std::lock_guard lock(mu_);
  if (!previewing_.insert(id.String()).second) return std::nullopt;
  return PreviewSlot(shared_from_this(), id.String());
}

void Runs::release(const std::string& id) {
  std::lock_guard lock(mu_);
  previewing_.erase(id);
  changed_.notify_all();
}

}  // namespace ot::scenario
