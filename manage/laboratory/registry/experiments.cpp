// The table of lab experiments: one canonical object per experiment id, looked up by row, by id
// or as a scenario's default experiment, and the small residency queries and change relay.
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

namespace {
const models::Slug& DefaultSlug() {
  // Parsed once, on the first call. The result is dereferenced unchecked, which relies on
  // "default" being a valid slug.
  static const models::Slug slug = *models::ParseSlug("default");
  return slug;
}
}  // namespace

// The callback holds the registry weakly because the registry's table owns the handle and the
// handle owns the callback: a strong pointer would close a cycle and keep all three alive. Once
// the registry is gone, a call reports ErrShuttingDown. The ids are copied, so the callback does
// not depend on `record`.
labexperiment::LabExperiment::Acquirer Registry::acquirerFor(const models::ResolvedExperiment& record) {
  std::weak_ptr<Registry> self = weak_from_this();
  models::ScenarioID scenario = record.ScenarioID;
  models::ExperimentID id = record.ID;
  return [self, scenario, id](const Context& ctx) -> Status {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    OT_RETURN_IF_ERROR(r->acquireHandle(ctx, scenario, id, Need::kToRun, {}));
    return {};
  };
}

// The returned entry shares ownership, so it stays usable after the lock is released. An unknown
// id gives null.
Registry::Entry Registry::entryOf(const models::ExperimentID& id) const {
  std::lock_guard lock(experiment_mu_);
  auto it = experiments_.find(id.String());
  return it == experiments_.end() ? nullptr : it->second;
}

// The first handle registered for an id wins. A later one is discarded and the earlier one
// returned, so callers must go on with the result and not with what they passed in.
HandlePtr Registry::registerHandle(HandlePtr exp) {
  models::ResolvedExperiment record = exp->Record();
  std::lock_guard lock(experiment_mu_);
  auto it = experiments_.find(record.ID.String());
  if (it != experiments_.end()) return it->second->experiment;
  // Set before the entry enters the table, so no lookup finds a handle that cannot ask for a run.
  exp->SetAcquirer(acquirerFor(record));
  auto entry = std::make_shared<Registered>();
  entry->experiment = exp;
  experiments_[record.ID.String()] = std::move(entry);
  return exp;
}

HandlePtr Registry::handleOf(const LabExperimentPtr& exp) { return registerHandle(std::make_shared<LabHandle>(exp)); }

LabExperimentPtr Registry::registerExperiment(LabExperimentPtr exp) {
  HandlePtr canonical = handleOf(exp);
  LabExperimentPtr lab = canonical->Lab();
  // A registered handle without a real lab experiment gives null here, and the caller then gets
  // its own object back.
  return lab ? lab : exp;
}

// A new row becomes a handle built from that row and returned as it is. A known id keeps its
// existing handle, which is refreshed instead of taking over the values in `row`.
Result<HandlePtr> Registry::handleForRow(const Context& ctx, const models::ResolvedExperiment& row) {
  HandlePtr known;
  {
    std::lock_guard lock(experiment_mu_);
    auto it = experiments_.find(row.ID.String());
    if (it != experiments_.end()) {
      known = it->second->experiment;
    } else {
      // Building the object touches no file and no database, so it may happen under the lock:
      // two lookups of one new row make one object.
      std::weak_ptr<Registry> self = weak_from_this();
      // When building fails, the function returns before the table is touched, so a later lookup
      // can try again.
      OT_ASSIGN_OR_RETURN(
          LabExperimentPtr made,
          labexperiment::LabExperiment::New(row, layout::Resolver(root_, labenv::Environment(env_)),
                                            stores_.Experiments, dataset_, [self](const models::Change& change) {
                                              if (auto r = self.lock()) r->Changed(change);
                                            }));
      auto handle = std::make_shared<LabHandle>(made);
      handle->SetAcquirer(acquirerFor(row));
      auto entry = std::make_shared<Registered>();
      entry->experiment = handle;
      experiments_[row.ID.String()] = std::move(entry);
      return HandlePtr(handle);
    }
  }
  // Runs after the lock is released, because reading the row again would otherwise hold up every
  // other lookup. If it fails, the handle stays registered.
  OT_RETURN_IF_ERROR(known->Refresh(ctx));
  return known;
}

Result<LabExperimentPtr> Registry::experimentForRow(const Context& ctx, const models::ResolvedExperiment& row) {
  OT_ASSIGN_OR_RETURN(HandlePtr handle, handleForRow(ctx, row));
  return handle->Lab();
}

// Finds default experiments only: an id whose slug differs gives ErrNotFound, whether it comes
// from the table or from the store.
Result<HandlePtr> Registry::handleByID(const Context& ctx, const models::ScenarioID& scenario,
                                       const models::ExperimentID& id) {
  if (Entry entry = entryOf(id)) {
    models::ResolvedExperiment record = entry->experiment->Record();
    // The table is keyed by experiment id alone, so the scenario has to be compared here; the
    // store lookup below receives it as an argument.
    if (record.ScenarioID != scenario || record.Slug != DefaultSlug()) return Fail(Error::From(models::ErrNotFound));
    OT_RETURN_IF_ERROR(entry->experiment->Refresh(ctx));
    return entry->experiment;
  }
  OT_ASSIGN_OR_RETURN(models::ResolvedExperiment row, stores_.Experiments->GetByID(ctx, scenario, id));
  if (row.Slug != DefaultSlug()) return Fail(Error::From(models::ErrNotFound));
  return handleForRow(ctx, row);
}

Result<LabExperimentPtr> Registry::experimentByID(const Context& ctx, const models::ScenarioID& scenario,
                                                  const models::ExperimentID& id) {
  OT_ASSIGN_OR_RETURN(HandlePtr handle, handleByID(ctx, scenario, id));
  return handle->Lab();
}

Result<LabExperimentPtr> Registry::scenarioExperiment(const Context& ctx, const models::ScenarioID& scenario) {
  Result<models::ResolvedExperiment> row = stores_.Experiments->GetBySlug(ctx, scenario, DefaultSlug());
  if (!row) {
    // Having no default experiment is a normal answer, a successful result holding null, so
    // callers must test the pointer as well as the result. Other store errors are passed on.
    if (Is(row.error(), models::ErrNotFound)) return LabExperimentPtr{};
    return Fail(row.error());
  }
  return experimentForRow(ctx, *row);
}

bool Registry::scenarioOpened(const models::ScenarioID& id) const {
  std::lock_guard lock(open_mu_);
  return opened_.contains(id.String());
}

// ---- queries ----

std::vector<Registry::Entry> Registry::residents() const {
  // Walks the table without locking, so the caller must hold experiment_mu_.
  std::vector<Entry> live;
  for (const auto& [id, entry] : experiments_) {
    if (entry->experiment->Resident()) live.push_back(entry);
  }
  return live;
}

int Registry::residentExperimentCount() const {
  std::lock_guard lock(experiment_mu_);
  return static_cast<int>(residents().size());
}

// Without a policy the limit is kMaxConcurrentExperiments. Under RefuseAtLimit a Max of 3 gives 3,
// while 0 or a negative value falls back to that constant. Any other policy allows one resident
// experiment.
int Registry::maxResident() const {
  if (!residency_) return kMaxConcurrentExperiments;
  if (const auto* refuse = std::get_if<RefuseAtLimit>(&*residency_)) {
    return refuse->Max > 0 ? refuse->Max : kMaxConcurrentExperiments;
  }
  return 1;
}

Registry::ActiveIDs Registry::ActiveExperiment() const {
  std::lock_guard lock(experiment_mu_);
  std::vector<Entry> live = residents();
  // With none or several resident there is no single active experiment to name, so the ids are
  // left unset.
  if (live.size() != 1) return {};
  models::ResolvedExperiment record = live.front()->experiment->Record();
  return {.ScenarioID = record.ScenarioID, .ExperimentID = record.ID, .ok = true};
}

// ---- change relay ----

void Registry::OnChange(std::function<void(const models::Change&)> listener) {
  // There is one listener at a time: a new one replaces the last, and an empty function turns the
  // relay off.
  std::lock_guard lock(listener_mu_);
  change_listener_ = std::move(listener);
}

void Registry::Changed(const models::Change& change) {
  std::function<void(const models::Change&)> listener;
  {
    std::lock_guard lock(listener_mu_);
    // Copied so that the call happens outside the lock, which lets a listener call OnChange itself
    // without deadlock. A listener replaced in the meantime may therefore still receive this
    // change.
    listener = change_listener_;
  }
  if (!listener) return;
  // The listener runs on the task that reported the change (a run's finishing task, a
  // background refresh): what it throws must not end that task.
  try {
    listener(change);
  } catch (const std::exception& e) {
    logger().Error("change listener failed", {{"error", std::string(e.what())}});
  } catch (...) {
    logger().Error("change listener failed", {{"error", std::string("unknown exception")}});
  }
}

}  // namespace ot::registry
