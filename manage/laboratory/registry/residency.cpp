// Admission under the residency policy, dropping resident runs, draining them at shutdown,
// and the background tasks that Close waits for.
#include <exception>
#include <system_error>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

Status Registry::admit(const models::ExperimentID& id, std::vector<Entry>& drop) {
  if (closing_) return Fail(Error::From(ErrShuttingDown));
  if (!experiments_.contains(id.String())) {
    return Fail(printfmt::Errorf("experiment %s: %w", id.String(), Error::From(models::ErrNotFound)));
  }
  std::vector<Entry> others;
  for (const Entry& entry : residents()) {
    if (entry->experiment->Record().ID != id) others.push_back(entry);
  }
  if (replacesResident()) {
    drop = std::move(others);
    return {};
  }
  int limit = maxResident();
  if (static_cast<int>(others.size()) >= limit) return Fail(labruntime::LimitReached(limit));
  return {};
}

// The others are put to rest as hibernation does: a run in progress is waited for, a refresh's
// checkpoint is let finish, and the unsaved turns are saved as the automatic checkpoint, so a
// switch never undoes runs that were answered as done. An other whose save fails stays resident
// and the admission is refused. The others' `load` is not taken: an acquisition of theirs may be
// the very one waiting for `switching`.
Status Registry::dropOthers(const models::ExperimentID& id, const std::vector<Entry>& others) {
  for (const Entry& other : others) {
    std::shared_ptr<sync::Signal> persisted;
    {
      std::lock_guard lock(experiment_mu_);
      persisted = other->persisted;
    }
    if (persisted) persisted->Wait();
    if (auto rested = other->experiment->ReleaseAtRest(); !rested.ok()) {
      return Fail(printfmt::Errorf("experiment %s cannot become live: %w", id.String(), rested.error()));
    }
  }
  return {};
}

bool Registry::replacesResident() const {
  return residency_ && std::holds_alternative<ReplaceResident>(*residency_);
}

Status Registry::admitExperiment(const models::ExperimentID& id, const std::function<Status()>& build) {
  std::unique_lock switching(switching_, std::defer_lock);
  if (replacesResident()) switching.lock();
  return admitHeld(id, build);
}

Status Registry::admitHeld(const models::ExperimentID& id, const std::function<Status()>& build) {
  std::vector<Entry> drop;
  {
    std::lock_guard lock(experiment_mu_);
    OT_RETURN_IF_ERROR(admit(id, drop));
  }
  OT_RETURN_IF_ERROR(dropOthers(id, drop));
  return build();
}

void Registry::evictExperiment(const models::ExperimentID& id, labexperiment::Drop how) {
  if (Entry entry = entryOf(id)) entry->experiment->DropRuntime(how);
}

void Registry::discardExperiment(const models::ExperimentID& id) {
  Entry entry = entryOf(id);
  if (!entry) return;
  std::lock_guard load(entry->load);
  std::shared_ptr<sync::Signal> persisted;
  {
    std::lock_guard lock(experiment_mu_);
    persisted = entry->persisted;
  }
  if (persisted) persisted->Wait();
  entry->experiment->Done()->Wait();
  entry->experiment->DropRuntime(labexperiment::Drop::kDiscardDrift);
}

void Registry::drainExperiments() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(experiment_mu_);
    for (const auto& [id, entry] : experiments_) all.push_back(entry);
  }
  // Each acquisition in flight holds its entry's `load`: taking it in turn waits them out.
  for (const Entry& entry : all) std::lock_guard load(entry->load);
  std::vector<Entry> live;
  {
    std::lock_guard lock(experiment_mu_);
    live = residents();
  }
  for (const Entry& entry : live) entry->experiment->Done()->Wait();
}

void Registry::restResidents() {
  std::vector<Entry> live;
  {
    std::lock_guard lock(experiment_mu_);
    live = residents();
  }
  for (const Entry& entry : live) entry->experiment->DropRuntime(labexperiment::Drop::kAtRest);
}

// ---- background tasks ----

Status Registry::startTask(std::string_view name, std::function<void()> task) {
  {
    std::lock_guard lock(experiment_mu_);
    if (closing_) return Fail(Error::From(ErrShuttingDown));
    ++background_;
  }
  try {
    std::thread([self = shared_from_this(), name = std::string(name), task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        self->logger().Error("background task failed", {{"task", name}, {"error", std::string(e.what())}});
      } catch (...) {
        self->logger().Error("background task failed", {{"task", name}, {"error", std::string("unknown exception")}});
      }
      self->endTask();
    }).detach();
  } catch (const std::system_error& e) {
    endTask();
    return Fail(printfmt::Errorf("starting %s: %s", std::string(name), std::string(e.what())));
  }
  return {};
}

void Registry::endTask() {
  std::lock_guard lock(experiment_mu_);
  --background_;
  background_done_.notify_all();
}

void Registry::waitBackground() {
  std::unique_lock lock(experiment_mu_);
  background_done_.wait(lock, [this] { return background_ == 0; });
}

}  // namespace ot::registry
