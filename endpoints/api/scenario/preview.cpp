#include "endpoints/api/scenario/preview.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "core/engine/seed/seed.h"
#include "endpoints/api/scenario/preview_slots.h"
#include "manage/laboratory/experiment/seed_count.h"

namespace ot::scenario {

namespace {

// The end of one tracked run: called at most once, and at the latest when the last holder of
// the mark lets go, so no path (a failed start, an exception, a task never started) leaves a
// delete of the scenario waiting for ever.
class RunMark {
 public:
  explicit RunMark(std::function<void()> release) : release_(std::move(release)) {}
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;
  ~RunMark() { End(); }
  void End() {
    if (std::function<void()> release = std::exchange(release_, nullptr)) release();
  }

 private:
  std::function<void()> release_;
};

// Waits for the run to end, checkpoints it and ends the tracked run. Never throws.
void FinishPreview(const labscenario::LabExperimentPtr& experiment, const models::Actor& actor, RunMark& mark,
                   const std::string& scenario_id, log::Logger& logger) {
  try {
    if (std::shared_ptr<sync::Signal> done = experiment->Done()) done->Wait();
    if (auto persisted = experiment->Persist(actor); !persisted.ok()) {
      logger.Error("preview: checkpointing after run", {{"scenario", scenario_id}, {"error", persisted.error()}});
    }
  } catch (const std::exception& e) {
    logger.Error("preview: checkpointing after run", {{"scenario", scenario_id}, {"error", std::string(e.what())}});
  } catch (...) {
    logger.Error("preview: checkpointing after run", {{"scenario", scenario_id}, {"error", std::string("unknown")}});
  }
  mark.End();
}

}  // namespace

int64_t PreviewTurnLimit(const models::Actor& actor) { return actor.Principal().Tier().MaxTurns(); }

Result<bool> RunPreview(registry::Registry& lab, labscenario::Scenario& scenario, const models::Actor& actor,
                        log::Logger* logger_or_null) {
  const Context ctx = Context::Background();
  log::Logger& logger = logger_or_null != nullptr ? *logger_or_null : log::Default();
  const std::string id = scenario.ID().String();
  if (!scenario.Permissions().Write) return false;

  std::optional<PreviewSlot> slot = PreviewSlot::TryTake(scenario.ID());
  if (!slot) return false;

  OT_ASSIGN_OR_RETURN(labscenario::LabExperimentPtr existing, scenario.Experiment(ctx));
  if (existing && existing->Status() == "running") {
    logger.Warn("preview: run already in progress; skipping this round", {{"scenario", id}});
    return false;
  }
  // What can refuse the new experiment is checked while the old one still stands.
  const labexperiment::Spec spec{};
  if (Status fits = labexperiment::CheckSeedCount(scenario.ContentRoot(), spec, actor); !fits.ok()) {
    if (!Is(fits.error(), seed::ErrSeedLimitExceeded)) {
      logger.Error("preview: creating preview experiment", {{"scenario", id}, {"error", fits.error()}});
    }
    return Fail(fits.error());
  }
  if (existing) OT_RETURN_IF_ERROR(lab.DeleteExperiment(ctx, actor, existing));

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
  auto mark = std::make_shared<RunMark>(lab.TrackScenarioRun(scenario.ID()));
  const int64_t turns = (*run)->Config().DefaultTurns;
  if (Status started = experiment->Run(ctx, actor, turns, std::nullopt, PreviewTurnLimit(actor)); !started.ok()) {
    mark->End();
    logger.Error("preview: starting preview run", {{"scenario", id}, {"error", started.error()}});
    return Fail(started.error());
  }
  log::Logger* log_to = &logger;
  Status followed = lab.startTask("preview follow-up", [experiment, actor, mark, id, log_to] {
    FinishPreview(experiment, actor, *mark, id, *log_to);
  });
  if (!followed.ok()) {
    // The run goes on unwatched (the registry is closing, or no thread could start).
    mark->End();
    logger.Error("preview: starting preview run", {{"scenario", id}, {"error", followed.error()}});
    return Fail(followed.error());
  }
  return true;
}

}  // namespace ot::scenario
