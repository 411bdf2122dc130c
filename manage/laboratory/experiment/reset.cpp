/*
 * Moves an experiment between live, reset and at rest, and hands readers its live run. Reset and
 * Hibernate authorize for write first and tell of the change only once it has succeeded. Reset
 * works under two locks in turn: rows_ while the row changes, then files_ while the old run is
 * closed and the new one seeded.
 */
#include <mutex>
#include <shared_mutex>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/experiment/create.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::labexperiment {

// Drops the last two path components: "/labs/a/b/s/experiments/e" gives "/labs/a/b/s". With no
// slash left, rfind yields npos and the text stays as it is.
std::string LabExperiment::scenarioDir() const {
  std::string dir = Dir();
  for (int i = 0; i < 2; ++i) dir = dir.substr(0, dir.rfind('/'));
  return dir;
}

Result<LabExperiment::Facade> LabExperiment::Runtime() { return runForRead(); }

Result<LabExperiment::Facade> LabExperiment::runForRead() {
  if (Facade run = ResidentRun()) return run;
  Acquirer acquire;
  {
    // The callback is copied under mu_ and called after the lock is released, so a slow load does
    // not hold up others who need mu_.
    std::shared_lock lock(mu_);
    acquire = acquire_;
  }
  if (acquire) {
    OT_RETURN_IF_ERROR(acquire(Context::Background()));
    if (Facade run = ResidentRun()) return run;
  }
  return Fail(ot::Error::From(ostrel::ErrExperimentNotReady));
}

ot::Status LabExperiment::Reset(const Context& ctx, const models::Actor& actor) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/true));
  OT_ASSIGN_OR_RETURN(auto deployed, deployedConfig(scenarioDir(), /*no_seed_files=*/false));
  const int64_t limit = actor.Principal().Tier().MaxSeedCount();
  auto record = Record();
  // The folder goes before the new run is seeded: refuse a seed count that cannot fit the tier
  // while the old content is still there.
  if (limit > 0 && record.SeedCount > limit) {
    return printfmt::Errorf("reset experiment: %w",
                         printfmt::Errorf("seed count %d exceeds the tier limit of %d", record.SeedCount, limit));
  }
  std::unique_lock rows(rows_);
  // The fingerprints stored here come from the same deployed config that seedRun receives below,
  // so the row describes the content that gets seeded.
  auto reset = store_->Reset(ctx, record.ID,
                             {.ScenarioNameAtSeed = deployed.Config->Name,
                              .ConfigFingerprint = deployed.Config->ConfigFingerprint,
                              .CatalogFingerprints = deployed.Config->CatalogFingerprints,
                              .CreatedAt = std::chrono::system_clock::now()});
  if (!reset.ok()) return printfmt::Errorf("reset experiment: %w", reset.error());
  OT_RETURN_IF_ERROR(ApplyRecord(*reset));
  rows.unlock();
  std::unique_lock files(files_);
  closeRun(takeRuntime());
  if (auto seeded = seedRun(Spec{}, limit, deployed); !seeded.ok()) {
    return printfmt::Errorf("reset experiment: %w", seeded.error());
  }
  tell(models::ExperimentChanged{.Experiment = Record(), .Aspect = models::ExperimentReset});
  return {};
}

Result<bool> LabExperiment::MatchesScenario() const {
  OT_ASSIGN_OR_RETURN(auto deployed, deployedConfig(scenarioDir(), /*no_seed_files=*/false));
  auto record = Record();
  // Both must agree, so a changed catalog alone makes this false; a scenario that cannot be loaded
  // is an error, not false.
  return record.ConfigFingerprint == deployed.Config->ConfigFingerprint &&
         record.CatalogFingerprints == deployed.Config->CatalogFingerprints;
}

Result<ostrel::PersistOutcome> LabExperiment::Hibernate(const models::Actor& actor) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/true));
  auto run = Runtime();
  if (!run.ok()) {
    return Fail(printfmt::Errorf("experiment %s has no live run to hibernate: %w", Record().Slug.String(), run.error()));
  }
  // Persisting comes before the drop: if it fails, the run stays resident and nothing is lost.
  OT_ASSIGN_OR_RETURN(auto outcome, (*run)->Persist());
  DropRuntime(Drop::kAtRest);
  tell(models::ExperimentChanged{.Experiment = Record(), .Aspect = models::ExperimentHibernated});
  return outcome;
}

}  // namespace ot::labexperiment
