/*
 * Builds a new experiment in steps that can each be undone: compile the scenario, insert the row,
 * build the object, seed folder and run under admission, then mark the row ready. The compiled
 * config and the file's raw bytes travel together from deployedConfig to seedRun, which freezes
 * the bytes in the experiment's folder and seeds from the config. files_ is held while seeding and
 * rows_ while the status moves, one after the other and never together.
 */
#include "manage/laboratory/experiment/create.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"

namespace ot::labexperiment {

namespace {

// The first error, with the clean-up's own failure joined when there is one.
ot::Error joined(ot::Error first, const ot::Status& cleanup) {
  if (cleanup.ok()) return first;
  return ot::Error::Join({std::move(first), cleanup.error()});
}

}  // namespace

Result<LabExperiment::Deployed> LabExperiment::deployedConfig(const std::string& scenario_dir, bool no_seed_files) {
  auto path = ostrel::FindConfig(scenario_dir);
  if (!path.ok()) return Fail(printfmt::Errorf("locating deployed scenario config: %w", path.error()));
  auto compiled = ostrel::CompileFile(*path, no_seed_files ? ostrel::IgnoreSeedFiles : ostrel::UseSeedFiles);
  // A missing config counts as a failed compile even without the error flag, so later code can
  // dereference Config without a check.
  if (compiled.HasError || compiled.Config == nullptr) {
    return Fail(ot::Error::Typed(ValidationError{.Issues = compiled.Issues}));
  }
  // The raw bytes are kept so the experiment's folder gets the file as written, not a rendering of
  // the compiled model.
  auto bytes = files::ReadRegularFile(*path);
  if (!bytes.ok()) return Fail(printfmt::Errorf("reading deployed config: %w", bytes.error()));
  return Deployed{.Config = compiled.Config, .Bytes = std::move(*bytes)};
}

ot::Status LabExperiment::writeFrozenConfig(const std::string& bytes, const std::string& file_name) {
  // Called only for its error: a name it refuses is never joined to the folder path.
  OT_RETURN_IF_ERROR(ostrel::ArtifactStem(file_name, ""));
  OT_RETURN_IF_ERROR(ostrel::WriteFileBytes(Dir() + "/" + file_name, bytes));
  std::unique_lock lock(mu_);
  // Reset only after the write succeeded; a failed write leaves the held value alone.
  frozen_.reset();
  return {};
}

ostrel::Options LabExperiment::seeded(std::shared_ptr<const model::Config> config, int64_t limit) const {
  auto record = Record();
  // Root and scenario id are read off the folder's position. For /data/shop/experiments/default
  // the root is /data, and the scenario id is shop. The path must not end in a slash, which would
  // shift both by one level.
  std::filesystem::path dir(Dir());
  auto logs = ostrel::DefaultLogs(*config);
  ostrel::Options options{
      .Config = config,
      .Population = ostrel::Seeded{.Count = ostrel::NewSeedCount(record.SeedCount), .DefaultCount = 100, .Max = limit},
      .Root = dir.parent_path().parent_path().parent_path().string(),
      .ScenarioID = dir.parent_path().parent_path().filename().string(),
      .ExperimentID = record.Slug.String(),
      .ScenarioName = record.ScenarioNameAtSeed,
      .EventLog = logs.EventLog.On,
      .DecisionLog = logs.DecisionLog.On,
      .CreatedAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(record.CreatedAt),
  };
  return options;
}

// The caller holds files_ exclusively, as Create does, because the folder is emptied and a new run
// installed.
ot::Status LabExperiment::seedRun(const Spec& spec, int64_t limit, const Deployed& deployed) {
  std::string dir = Dir();
  std::error_code ec;
  // Clears leftovers so they cannot mix with the new run's files. A folder that does not exist is
  // not an error.
  std::filesystem::remove_all(dir, ec);
  if (ec) return printfmt::Errorf("clearing its directory: %w", ot::Error::New(ec.message()));
  std::filesystem::create_directories(dir, ec);
  if (ec) return printfmt::Errorf("directory: %w", ot::Error::New(ec.message()));
  if (auto written = writeFrozenConfig(deployed.Bytes, deployed.Config->SourceFilename); !written.ok()) {
    return printfmt::Errorf("config provenance: %w", written.error());
  }
  auto options = seeded(deployed.Config, limit);
  options.Flushing = spec.Flushing.value_or(false);
  options.ClockOverride = spec.ClockOverride;
  auto run = ostrel::NewExperiment(std::move(options), dataset_);
  if (!run.ok()) return printfmt::Errorf("seeding: %w", run.error());
  adopt(std::move(*run));
  return {};
}

Result<std::shared_ptr<LabExperiment>> Create(const Context& ctx, const CreateInput& in) {
  // Compiled before the row is inserted, so a scenario that does not compile leaves nothing to
  // clean up.
  OT_ASSIGN_OR_RETURN(auto deployed, LabExperiment::deployedConfig(in.ScenarioDir, in.Spec.NoSeedFiles));
  OT_ASSIGN_OR_RETURN(auto row, in.Store->Create(ctx, {.ScenarioID = in.ScenarioID,
                                                       .Slug = models::Slug("default"),
                                                       .ScenarioNameAtSeed = in.ScenarioName,
                                                       .ConfigFingerprint = deployed.Config->ConfigFingerprint,
                                                       .CatalogFingerprints = deployed.Config->CatalogFingerprints,
                                                       .SeedCount = in.Spec.SeedCount,
                                                       .Status = std::string(models::ExperimentCreating),
                                                       .CreatedAt = std::chrono::system_clock::now()}));
  auto built = LabExperiment::New(row, in.Layout, in.Store, in.Dataset, in.Changed);
  if (!built.ok()) {
    // There is no object to call discard on and no folder written yet, so deleting the row is the
    // whole clean-up.
    return Fail(joined(printfmt::Errorf("create experiment: resolving content: %w", built.error()),
                       in.Store->DeleteByID(ctx, row.ID)));
  }
  // The callback may return a different object from the one built, so every later step uses e.
  std::shared_ptr<LabExperiment> e = in.RegisterExperiment ? in.RegisterExperiment(*built) : *built;
  const int64_t limit = in.Actor.Principal().Tier().MaxSeedCount();
  auto admitted = in.AdmitExperiment(row.ID, [&]() -> ot::Status {
    // Released when the callback returns; discard below takes the same lock and would otherwise
    // wait forever.
    std::unique_lock files(e->files_);
    return e->seedRun(in.Spec, limit, deployed);
  });
  if (!admitted.ok()) {
    // Admission may fail before seeding began. discard copes with that, since a missing run and a
    // missing folder are both accepted.
    return Fail(joined(printfmt::Errorf("create experiment: %w", admitted.error()), e->discard(ctx)));
  }
  // Held over the transition and ApplyRecord, so a concurrent Refresh cannot put an older row back
  // in between.
  std::unique_lock rows(e->rows_);
  auto ready = in.Store->TransitionStatus(ctx, row.ID, models::ExperimentCreating, models::ExperimentReady, "");
  auto applied = ready.ok() ? e->ApplyRecord(*ready) : ot::Status{};
  rows.unlock();
  if (!ready.ok()) {
    return Fail(joined(printfmt::Errorf("create experiment: marking ready: %w", ready.error()), e->discard(ctx)));
  }
  if (!applied.ok()) {
    return Fail(
        joined(printfmt::Errorf("create experiment: resolving ready content: %w", applied.error()), e->discard(ctx)));
  }
  e->tell(models::ExperimentChanged{.Experiment = e->Record(), .Aspect = models::ExperimentSeeded});
  return e;
}

}  // namespace ot::labexperiment
