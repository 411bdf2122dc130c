#include "endpoints/api/scenario/preview.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/engine/seed/seed.h"
#include "manage/laboratory/experiment/seed_count.h"

namespace ot::scenario {

namespace {

log::Logger& LoggerOf(const PreviewLab& lab) { return lab.Logger != nullptr ? *lab.Logger : log::Default(); }

// Waits for the run to end, checkpoints it and ends the tracked run. Never throws.
void FinishInBackground(labscenario::LabExperimentPtr experiment, models::Actor actor, RunMark mark,
                        std::string scenario_id, log::Logger* logger) {
  try {
    if (std::shared_ptr<sync::Signal> done = experiment->Done()) done->Wait();
    if (auto persisted = experiment->Persist(actor); !persisted.ok()) {
      logger->Error("preview: checkpointing after run", {{"scenario", scenario_id}, {"error", persisted.error()}});
    }
  } catch (const std::exception& e) {
    logger->Error("preview: checkpointing after run", {{"scenario", scenario_id}, {"error", std::string(e.what())}});
  } catch (...) {
    logger->Error("preview: checkpointing after run", {{"scenario", scenario_id}, {"error", std::string("unknown")}});
  }
  mark.End();
}

}  // namespace

int64_t PreviewTurnLimit(const models::Actor& actor) { return actor.Principal().Tier().MaxTurns(); }

Result<bool> RunPreview(const PreviewLab& lab, labscenario::Scenario& scenario, const models::Actor& actor) {
  const Context ctx = Context::Background();
  log::Logger& logger = LoggerOf(lab);
  const std::string id = scenario.ID().String();
  if (!scenario.Permissions().Write) return false;

  std::optional<PreviewSlot> slot = lab.Runs->TryPreview(scenario.ID());
  if (!slot) return false;

  OT_ASSIGN_OR_RETURN(labscenario::LabExperimentPtr existing, scenario.Experiment(ctx));
  if (existing) {
    if (existing->Status() == "running") {
      logger.Warn("preview: run already in progress; skipping this round", {{"scenario", id}});
      return false;
    }
  }
  // What can refuse the new experiment is checked while the old one still stands.
  const labexperiment::Spec spec{};
  if (Status fits = labexperiment::CheckSeedCount(scenario.ContentRoot(), spec, actor); !fits.ok()) {
    if (!Is(fits.error(), seed::ErrSeedLimitExceeded)) {
      logger.Error("preview: creating preview experiment", {{"scenario", id}, {"error", fits.error()}});
    }
    return Fail(fits.error());
  }
  if (existing) OT_RETURN_IF_ERROR(lab.DeleteExperiment(ctx, existing));

  auto seeded = scenario.SeedExperiment(ctx, spec, actor);
  if (!seeded.ok()) {
    if (!Is(seeded.error(), seed::ErrSeedLimitExceeded)) {
      logger.Error("preview: creating preview experiment", {{"scenario", id}, {"error", seeded.error()}});
    }
    return Fail(seeded.error());
  }
  labscenario::LabExperimentPtr experiment = seeded->first;
  auto run = experiment->Runtime();
  if (!run.ok()) {
    logger.Error("preview: reading preview config", {{"scenario", id}, {"error", run.error()}});
    return Fail(run.error());
  }
  RunMark mark = lab.Runs->Track(scenario.ID());
  const int64_t turns = (*run)->Config().DefaultTurns;
  if (Status started = experiment->Run(ctx, actor, turns, std::nullopt, PreviewTurnLimit(actor)); !started.ok()) {
    mark.End();
    logger.Error("preview: starting preview run", {{"scenario", id}, {"error", started.error()}});
    return Fail(started.error());
  }
  try {
    std::thread(FinishInBackground, std::move(experiment), actor, std::move(mark), id, &logger).detach();
  } catch (const std::system_error& e) {
    // The mark went with the thread's arguments and has ended; the run goes on unwatched.
    logger.Error("preview: starting preview run", {{"scenario", id}, {"error", std::string(e.what())}});
    return Fail(Error::New(std::string("preview: ") + e.what()));
  }
  return true;
}

}  // namespace ot::scenario
