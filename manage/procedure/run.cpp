// Running a scenario's experiment: started in the background, run to its end, or reseeded and
// run again; background runs are tracked per scenario so that deletes and publications wait.
#include <exception>
#include <system_error>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "core/ostrel/ostrel.h"
#include "manage/procedure/procedure.h"
#include "platform/auth/principal.h"

namespace ot::procedure {

namespace {

using registry::LabExperimentPtr;
using RegistryPtr = std::shared_ptr<registry::Registry>;

// Runs the tracking's release once, on every way out of the scope that owns it.
class ReleaseGuard {
 public:
  explicit ReleaseGuard(std::function<void()> release) : release_(std::move(release)) {}
  ReleaseGuard(const ReleaseGuard&) = delete;
  ReleaseGuard& operator=(const ReleaseGuard&) = delete;
  ~ReleaseGuard() { Release(); }
  // Hands the release over to a new owner; this guard then releases nothing.
  std::function<void()> Take() {
    std::function<void()> release = std::move(release_);
    release_ = nullptr;
    return release;
  }
  void Release() {
    if (!release_) return;
    std::function<void()> release = std::move(release_);
    release_ = nullptr;
    release();
  }

 private:
  std::function<void()> release_;
};

// The most turns a run for the actor may take; 0: no limit.
int64_t TurnLimit(const models::Actor& actor) { return actor.Principal().Tier().MaxTurns(); }

Ran Failed(models::Actor actor, Error err) { return Ran{std::move(actor), nullptr, std::move(err)}; }

// Waits for the run to end, makes the scenario's documents, then ends the run's tracking. The
// task owns copies of all it uses (the registry stays alive through the release), so it may
// outlive the request that started it; nothing it calls may throw out of it.
void Follow(models::Actor actor, labscenario::Scenario scenario, LabExperimentPtr experiment,
            std::shared_ptr<sync::Signal> done, std::function<void()> release, AfterRun after) {
  std::string scenario_id = scenario.ID().String();
  // Shared, so that the release also runs when the task cannot be started.
  auto guard = std::make_shared<ReleaseGuard>(std::move(release));
  auto task = [actor = std::move(actor), scenario = std::move(scenario), experiment = std::move(experiment),
               done = std::move(done), guard, after = std::move(after)] {
    try {
      if (done) done->Wait();
      if (!after.Documents || !scenario.HasDocuments()) return;
      auto [ctx, cancel] = Context::WithTimeout(
          Context::Background(), std::chrono::duration_cast<Context::Clock::duration>(after.DocumentsTimeout));
      Status made = after.Documents(ctx, actor);
      cancel(std::nullopt);
      if (!made.ok()) {
        log::Default().Error("run: generating documents", {{"scenario", scenario.ID().String()},
                                                           {"experiment", experiment->Record().ID.String()},
                                                           {"error", made.error()}});
      }
    } catch (const std::exception& e) {
      log::Default().Error("run: following the run", {{"scenario", scenario.ID().String()}, {"error", e.what()}});
    } catch (...) {
      log::Default().Error("run: following the run", {{"scenario", scenario.ID().String()}});
    }
    guard->Release();
  };
  guard.reset();
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    log::Default().Error("run: following the run", {{"scenario", scenario_id}, {"error", e.what()}});
  }
}

// Starts `turns` turns on a context that the caller's end does not cancel, tracked until the
// run and its documents are done.
Status Background(const Context& ctx, const RegistryPtr& reg, const models::Actor& actor,
                  const labscenario::Scenario& scenario, const LabExperimentPtr& experiment, int64_t turns,
                  const AfterRun& after) {
  ReleaseGuard guard(reg->TrackScenarioRun(scenario.ID()));
  OT_RETURN_IF_ERROR(experiment->Run(Context::WithoutCancel(ctx), actor, turns, std::nullopt, TurnLimit(actor)));
  std::shared_ptr<sync::Signal> done = experiment->Done();
  Follow(actor, scenario, experiment, std::move(done), guard.Take(), after);
  return {};
}

struct Seeded {
  models::Actor Actor;
  LabExperimentPtr Experiment;
};

// The scenario's default experiment, seeded when it has none (or when the request asks for a
// different one); the actor comes back pointing at it.
Result<Seeded> Seed(const Context& ctx, const RegistryPtr& reg, const models::Actor& actor,
                    labscenario::Scenario& scenario, int64_t seed_count) {
  labexperiment::Spec spec{.SeedCount = ostrel::NewSeedCount(seed_count).EncodeCount()};
  OT_ASSIGN_OR_RETURN(auto seeded, scenario.SeedExperiment(ctx, spec, actor));
  auto [experiment, created] = seeded;
  if (created) {
    return Seeded{reg->UpdateActor(actor, registry::CreatedExperiment{experiment, scenario}), experiment};
  }
  OT_ASSIGN_OR_RETURN(
      models::Actor kept,
      reg->CreateActor(ctx, models::ByActor{actor}, access::ExperimentTarget{scenario.ID(), experiment->Record().ID}));
  OT_ASSIGN_OR_RETURN(registry::LabObjects live, reg->NewLabObjects(ctx, kept));
  return Seeded{kept, live.Experiment};
}

// Seeding writes a default experiment: only a writer of the scenario may leave one behind.
Status RequireWrite(const labscenario::Scenario& scenario) {
  if (!scenario.Permissions().Write) return Fail(Error::From(models::ErrReadOnly));
  return {};
}

Ran StartRun(const Context& ctx, const RegistryPtr& reg, const models::Actor& actor, registry::LabObjects& live,
             const Start& in) {
  if (live.Experiment) {
    Status started = Background(ctx, reg, actor, *live.Scenario, live.Experiment, in.Turns, in.After);
    if (!started.ok()) return Failed(actor, started.error());
    return Ran{actor, live.Experiment};
  }
  if (Status writable = RequireWrite(*live.Scenario); !writable.ok()) return Failed(actor, writable.error());
  Result<Seeded> seeded = Seed(ctx, reg, actor, *live.Scenario, in.SeedCount);
  if (!seeded) return Failed(actor, seeded.error());
  Status started = Background(ctx, reg, seeded->Actor, *live.Scenario, seeded->Experiment, in.Turns, in.After);
  if (!started.ok()) return Failed(seeded->Actor, started.error());
  return Ran{seeded->Actor, seeded->Experiment};
}

// A fresh experiment run on the caller's own context to its end. Tracked like a background run,
// so that a delete waits for it too.
Ran RunAndWait(const Context& ctx, const RegistryPtr& reg, const models::Actor& actor, registry::LabObjects& live,
               const Run& in) {
  if (Status writable = RequireWrite(*live.Scenario); !writable.ok()) return Failed(actor, writable.error());
  ReleaseGuard tracked(reg->TrackScenarioRun(live.Scenario->ID()));
  Result<LabExperimentPtr> existing = live.Scenario->Experiment(ctx);
  if (!existing) return Failed(actor, existing.error());
  if (*existing) {
    if (Status deleted = reg->DeleteExperiment(ctx, actor, *existing); !deleted.ok()) {
      return Failed(actor, deleted.error());
    }
  }
  Result<Seeded> seeded = Seed(ctx, reg, actor, *live.Scenario, 0);
  if (!seeded) return Failed(actor, seeded.error());
  const models::Actor& now = seeded->Actor;
  if (Status started = seeded->Experiment->Run(ctx, now, in.Turns, std::nullopt, TurnLimit(now)); !started.ok()) {
    return Failed(now, started.error());
  }
  if (Status waited = seeded->Experiment->Done()->Wait(ctx); !waited.ok()) {
    return Failed(now, printfmt::Errorf("waiting for the experiment: %w", waited.error()));
  }
  if (std::optional<Error> failed = seeded->Experiment->Err()) {
    return Failed(now, printfmt::Errorf("the experiment failed: %w", *failed));
  }
  return Ran{now, seeded->Experiment};
}

Ran RefreshRun(const Context& ctx, const RegistryPtr& reg, const models::Actor& actor, registry::LabObjects& live,
               const Refresh& in) {
  if (!live.Experiment) return Failed(actor, Error::From(models::ErrNoExperiment));
  ReleaseGuard guard(reg->TrackScenarioRun(live.Scenario->ID()));
  Result<LabExperimentPtr> refreshed = reg->RefreshExperiment(ctx, actor, live.Experiment);
  if (!refreshed) return Failed(actor, refreshed.error());
  std::shared_ptr<sync::Signal> done = (*refreshed)->Done();
  Follow(actor, *live.Scenario, *refreshed, std::move(done), guard.Take(), in.After);
  return Ran{actor, *refreshed};
}

}  // namespace

Ran RunExperiment(const Context& ctx, const std::shared_ptr<registry::Registry>& labRegistry,
                  const models::Actor& actor, const RunInput& in) {
  if (const auto* start = std::get_if<Start>(&in); start && start->Turns <= 0) {
    return Failed(actor, Error::New("running an experiment: turns must be positive"));
  }
  if (const auto* run = std::get_if<Run>(&in); run && run->Turns <= 0) {
    return Failed(actor, Error::New("running an experiment: turns must be positive"));
  }
  Result<registry::LabObjects> live = labRegistry->NewLabObjects(ctx, actor);
  if (!live) return Failed(actor, live.error());
  if (!live->Scenario) return Failed(actor, Error::From(models::ErrNoScenario));
  return std::visit(
      [&](const auto& input) -> Ran {
        using T = std::decay_t<decltype(input)>;
        if constexpr (std::is_same_v<T, Start>) {
          return StartRun(ctx, labRegistry, actor, *live, input);
        } else if constexpr (std::is_same_v<T, Run>) {
          return RunAndWait(ctx, labRegistry, actor, *live, input);
        } else if constexpr (std::is_same_v<T, Refresh>) {
          return RefreshRun(ctx, labRegistry, actor, *live, input);
        } else {
          static_assert(std::is_same_v<T, std::monostate>);
          return Failed(actor, Error::New("procedure: nil or unknown run <nil>"));
        }
      },
      in);
}

}  // namespace ot::procedure
