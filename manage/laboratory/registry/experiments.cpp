// The table of lab experiments the registry knows. Residency beyond admission (acquiring a run,
// loading checkpoints, refreshing) is not part of this table yet: an experiment is served as
// it was looked up, and one at rest asked for a run reports that it is not ready.
#include "base/gofmt/gofmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

namespace {
const models::Slug& DefaultSlug() {
  static const models::Slug slug = *models::ParseSlug("default");
  return slug;
}
}  // namespace

LabExperimentPtr Registry::registerExperiment(LabExperimentPtr exp) {
  std::lock_guard lock(experiment_mu_);
  std::string id = exp->Record().ID.String();
  auto it = experiments_.find(id);
  if (it != experiments_.end()) return it->second.experiment;
  experiments_[id] = Registered{exp, std::make_shared<std::mutex>()};
  return exp;
}

Result<LabExperimentPtr> Registry::experimentForRow(const Context& ctx, const models::ResolvedExperiment& row) {
  LabExperimentPtr known;
  {
    std::lock_guard lock(experiment_mu_);
    auto it = experiments_.find(row.ID.String());
    if (it != experiments_.end()) {
      known = it->second.experiment;
    } else {
      std::weak_ptr<Registry> self = weak_from_this();
      OT_ASSIGN_OR_RETURN(
          LabExperimentPtr made,
          labexperiment::LabExperiment::New(row, layout::Resolver(root_, labenv::Environment(env_)),
                                            stores_.Experiments, dataset_, [self](const models::Change& change) {
                                              if (auto r = self.lock()) r->changed(change);
                                            }));
      experiments_[row.ID.String()] = Registered{made, std::make_shared<std::mutex>()};
      return made;
    }
  }
  OT_RETURN_IF_ERROR(known->Refresh(ctx));
  return known;
}

Result<LabExperimentPtr> Registry::experimentByID(const Context& ctx, const models::ScenarioID& scenario,
                                                  const models::ExperimentID& id) {
  LabExperimentPtr known;
  {
    std::lock_guard lock(experiment_mu_);
    auto it = experiments_.find(id.String());
    if (it != experiments_.end()) known = it->second.experiment;
  }
  if (known) {
    models::ResolvedExperiment record = known->Record();
    if (record.ScenarioID != scenario || record.Slug != DefaultSlug()) return Fail(Error::From(models::ErrNotFound));
    OT_RETURN_IF_ERROR(known->Refresh(ctx));
    return known;
  }
  OT_ASSIGN_OR_RETURN(models::ResolvedExperiment row, stores_.Experiments->GetByID(ctx, scenario, id));
  if (row.Slug != DefaultSlug()) return Fail(Error::From(models::ErrNotFound));
  return experimentForRow(ctx, row);
}

Result<LabExperimentPtr> Registry::scenarioExperiment(const Context& ctx, const models::ScenarioID& scenario) {
  Result<models::ResolvedExperiment> row = stores_.Experiments->GetBySlug(ctx, scenario, DefaultSlug());
  if (!row) {
    if (Is(row.error(), models::ErrNotFound)) return LabExperimentPtr{};
    return Fail(row.error());
  }
  return experimentForRow(ctx, *row);
}

Status Registry::admitExperiment(const models::ExperimentID& id, const std::function<Status()>& build) {
  bool replace = residency_ && std::holds_alternative<ReplaceResident>(*residency_);
  std::unique_lock<std::mutex> switching;
  if (replace) switching = std::unique_lock(switching_);
  std::vector<LabExperimentPtr> drop;
  {
    std::lock_guard lock(experiment_mu_);
    if (closing_) return Fail(Error::From(ErrShuttingDown));
    if (!experiments_.contains(id.String())) {
      return Fail(gofmt::Errorf("experiment %s: %w", id.String(), Error::From(models::ErrNotFound)));
    }
    std::vector<LabExperimentPtr> others;
    for (const auto& [key, entry] : experiments_) {
      if (key != id.String() && entry.experiment->ResidentRun()) others.push_back(entry.experiment);
    }
    if (replace) {
      drop = std::move(others);
    } else {
      int limit = kMaxConcurrentExperiments;
      if (residency_) {
        int max = std::get<RefuseAtLimit>(*residency_).Max;
        if (max > 0) limit = max;
      }
      if (static_cast<int>(others.size()) >= limit) return Fail(labruntime::LimitReached(limit));
    }
  }
  for (const LabExperimentPtr& other : drop) other->DropRuntime(labexperiment::Drop::kDiscardDrift);
  return build();
}

void Registry::evict(const models::ExperimentID& id) {
  LabExperimentPtr exp;
  {
    std::lock_guard lock(experiment_mu_);
    auto it = experiments_.find(id.String());
    if (it == experiments_.end()) return;
    exp = it->second.experiment;
  }
  exp->DropRuntime(labexperiment::Drop::kDiscardDrift);
}

Status Registry::deleteExperiment(const Context& ctx, const LabExperimentPtr& exp) {
  exp->DropRuntime(labexperiment::Drop::kDiscardDrift);
  OT_RETURN_IF_ERROR(exp->Delete(ctx));
  std::lock_guard lock(experiment_mu_);
  experiments_.erase(exp->Record().ID.String());
  return {};
}

bool Registry::scenarioOpened(const models::ScenarioID& id) const {
  std::lock_guard lock(open_mu_);
  return opened_.contains(id.String());
}

}  // namespace ot::registry
