// Acquisition (bringing a lab experiment's run into memory), replacement of an unusable
// experiment by reseeding it as the operator, refresh, and the public evict, hibernate and
// delete.
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

namespace {

// The entry whose `load` this thread holds, if any. A lab experiment operation made under
// `load` that finds its run gone asks the registry's acquirer for one; locking `load` again
// would deadlock, so that acquisition fails instead.
thread_local const void* held_load = nullptr;

class LoadHold {
 public:
  template <class Entry>
  explicit LoadHold(const Entry& entry) : lock_(entry->load), previous_(held_load) {
    held_load = entry.get();
  }
  ~LoadHold() { held_load = previous_; }
  LoadHold(const LoadHold&) = delete;
  LoadHold& operator=(const LoadHold&) = delete;

 private:
  std::lock_guard<lockrank::Mutex<lockrank::kLoad>> lock_;
  const void* previous_;
};

int64_t TurnLimit(const models::Actor& actor) {
  int max = actor.Principal().Tier().MaxTurns();
  return max > 0 ? max : 0;
}

// Whether the actor may write the experiment's scenario.
bool Writes(const models::Actor& actor, const models::ScenarioID& scenario) {
  if (!actor.Built()) return false;
  auto held = actor.Objects().Scenario;
  return held && held->Scenario.ID == scenario && held->Permissions.Read && held->Permissions.Write;
}

Error LetGo(const models::ExperimentID& id) {
  return printfmt::Errorf("experiment %s: its run was let go while it was acquired: %w", id.String(),
                       Error::From(ostrel::ErrExperimentNotReady));
}

Error Running(const models::ExperimentID& id) {
  return printfmt::Errorf("experiment %s is running: %w", id.String(), Error::From(ostrel::ErrRunInProgress));
}

}  // namespace

// The scenario is opened, and its experiments synced, before they are looked up; inside the
// scenario's own open this returns at once.
Status Registry::awaitOpenedExperiments(const Context& ctx, const models::ScenarioID& scenario) {
  (void)openScenario(ctx, OpenByID{scenario}, OpenStage::kExperiments);
  return {};
}

Status Registry::authorizeExperiment(const models::Actor& a, const HandlePtr& exp, bool write) const {
  models::ResolvedExperiment record = exp->Record();
  std::optional<models::ResolvedScenario> held = a.Built() ? a.Objects().Scenario : std::nullopt;
  if (!held || held->Scenario.ID != record.ScenarioID || !held->Permissions.Read) {
    return Fail(printfmt::Errorf("experiment %s: %w", record.ID.String(), Error::From(models::ErrNotFound)));
  }
  if (write && !held->Permissions.Write) {
    return Fail(printfmt::Errorf("experiment %s: %w", record.ID.String(), Error::From(models::ErrReadOnly)));
  }
  return {};
}

// ---- acquisition ----

Result<HandlePtr> Registry::acquireHandle(const Context& ctx, const models::ScenarioID& scenario,
                                          const models::ExperimentID& id, Need need, const AcquireFor& how) {
  OT_RETURN_IF_ERROR(awaitOpenedExperiments(ctx, scenario));
  OT_ASSIGN_OR_RETURN(HandlePtr exp, handleByID(ctx, scenario, id));
  Entry entry = entryOf(id);
  if (!entry) return Fail(printfmt::Errorf("experiment %s: %w", id.String(), Error::From(models::ErrNotFound)));
  if (held_load == entry.get()) return Fail(LetGo(id));
  std::shared_ptr<sync::Signal> rebuilt;
  {
    LoadHold hold(entry);
    OT_ASSIGN_OR_RETURN(rebuilt, loadExperiment(ctx, entry, need, how));
  }
  if (!rebuilt || !how.AwaitReplacement) return entry->experiment;
  OT_RETURN_IF_ERROR(rebuilt->Wait(ctx));
  if (std::optional<Error> failed = entry->experiment->Err()) {
    return Fail(
        printfmt::Errorf("experiment %s was not usable, and the run of its replacement failed: %w", id.String(), *failed));
  }
  return entry->experiment;
}

Result<LabExperimentPtr> Registry::acquire(const Context& ctx, const models::ScenarioID& scenario,
                                           const models::ExperimentID& id, Need need, const AcquireFor& how) {
  OT_ASSIGN_OR_RETURN(HandlePtr handle, acquireHandle(ctx, scenario, id, need, how));
  return handle->Lab();
}

Result<std::shared_ptr<sync::Signal>> Registry::loadExperiment(const Context& ctx, const Entry& entry, Need need,
                                                               const AcquireFor& how) {
  const HandlePtr& exp = entry->experiment;
  const models::ExperimentID id = exp->Record().ID;
  {
    std::lock_guard lock(experiment_mu_);
    if (closing_) return Fail(Error::From(ErrShuttingDown));
    if (exp->Resident()) return std::shared_ptr<sync::Signal>{};
  }
  OT_ASSIGN_OR_RETURN(labexperiment::Assessment verdict, exp->Assess(ctx));
  using Out = Result<std::shared_ptr<sync::Signal>>;
  struct Visit {
    Registry* r;
    const Context& ctx;
    const HandlePtr& exp;
    const models::ExperimentID& id;
    Need need;
    const AcquireFor& how;

    Out operator()(const labexperiment::assessment::Serve&) const {
      if (need != Need::kToRun || exp->Resident()) return std::shared_ptr<sync::Signal>{};
      // A reader's read never reseeds: the reseed replaces the dataset it reads.
      if (how.Cause && !Writes(*how.Cause, exp->Record().ScenarioID)) {
        return Fail(printfmt::Errorf("experiment %s: %w", id.String(), Error::From(ostrel::ErrExperimentNotReady)));
      }
      return r->replaceExperiment(ctx, exp, "an operation needs its run, and it has no checkpoint to load one from",
                                  how);
    }
    Out operator()(const labexperiment::assessment::Load& load) const {
      CheckpointLoad loaded = r->loadCheckpoint(ctx, exp, load.Checkpoint);
      if (loaded.status.ok()) return std::shared_ptr<sync::Signal>{};
      if (!loaded.replace) return Fail(loaded.status.error());
      return r->replaceExperiment(
          ctx, exp, printfmt::Sprintf("its newest checkpoint does not load: %v", loaded.status.error()), how);
    }
    Out operator()(const labexperiment::assessment::Replace& replace) const {
      return r->replaceExperiment(ctx, exp, replace.Why, how);
    }
    Out operator()(const labexperiment::assessment::Resident&) const {
      if (need == Need::kToRun && !exp->Resident()) return Fail(LetGo(id));
      return std::shared_ptr<sync::Signal>{};
    }
  };
  return std::visit(Visit{this, ctx, exp, id, need, how}, verdict);
}

Registry::CheckpointLoad Registry::loadCheckpoint(const Context& ctx, const HandlePtr& exp,
                                                  const std::string& checkpoint) {
  Status loaded;
  Status admitted = admitExperiment(exp->Record().ID, [&]() -> Status {
    loaded = exp->Load(ctx, checkpoint);
    return loaded;
  });
  if (loaded.ok()) return {admitted, false};
  // Another holder of the dataset, or a run in progress, is no fault of the checkpoint.
  bool replace = !Is(loaded.error(), ostrel::ErrDatasetAlreadyOpen) && !Is(loaded.error(), ostrel::ErrRunInProgress);
  return {loaded, replace};
}

Result<std::shared_ptr<sync::Signal>> Registry::replaceExperiment(const Context& ctx, const HandlePtr& exp,
                                                                  const std::string& why, const AcquireFor& how) {
  models::ResolvedExperiment record = exp->Record();
  Result<models::Actor> op = OperatorActor(ctx, access::ScenarioByID{.ScenarioID = record.ScenarioID});
  if (!op) {
    return Fail(printfmt::Errorf("experiment %s is not usable (%s), and resolving the operator to replace it failed: %w",
                              record.ID.String(), why, op.error()));
  }
  logger().Warn("experiment is not usable; replacing it from its scenario's seed",
                {{"experiment_id", record.ID.String()}, {"scenario_id", record.ScenarioID.String()}, {"why", why}});
  // The operator reseeds, but the run is no longer than the one who caused it may start.
  int64_t limit = how.Cause ? TurnLimit(*how.Cause) : 0;
  Result<std::shared_ptr<sync::Signal>> rebuilt =
      refreshGated(Context::WithoutCancel(ctx), *op, exp, RefreshStart::kReseed, limit);
  if (!rebuilt) {
    return Fail(printfmt::Errorf("experiment %s is not usable (%s), and replacing it failed: %w", record.ID.String(), why,
                              rebuilt.error()));
  }
  return rebuilt;
}

// ---- refresh ----

Result<std::shared_ptr<sync::Signal>> Registry::refreshHandle(const Context& ctx, const models::Actor& a,
                                                              const HandlePtr& exp, RefreshStart start) {
  OT_RETURN_IF_ERROR(authorizeExperiment(a, exp, /*write=*/false));
  HandlePtr canonical = registerHandle(exp);
  const models::ExperimentID id = canonical->Record().ID;
  Entry entry;
  {
    std::lock_guard lock(experiment_mu_);
    if (closing_) return Fail(Error::From(ErrShuttingDown));
    auto it = experiments_.find(id.String());
    if (it != experiments_.end()) entry = it->second;
  }
  if (!entry) return Fail(printfmt::Errorf("experiment %s: %w", id.String(), Error::From(models::ErrNotFound)));
  if (held_load == entry.get()) return Fail(Running(id));
  LoadHold hold(entry);
  if (canonical->Status() == models::ExperimentRunning) return Fail(Running(id));
  return refreshGated(ctx, a, canonical, start, TurnLimit(a));
}

Result<LabExperimentPtr> Registry::refreshExperiment(const Context& ctx, const models::Actor& a,
                                                     const LabExperimentPtr& exp, RefreshStart start) {
  HandlePtr canonical = handleOf(exp);
  OT_RETURN_IF_ERROR(refreshHandle(ctx, a, canonical, start));
  return canonical->Lab();
}

Result<std::shared_ptr<sync::Signal>> Registry::refreshGated(const Context& ctx, const models::Actor& a,
                                                             const HandlePtr& exp, RefreshStart start,
                                                             int64_t turn_limit) {
  const models::ExperimentID id = exp->Record().ID;
  // With one live run, no other admission may take the run between its making and the start
  // of its turns: `switching` is held until the run is in progress, which later admissions
  // wait for.
  std::unique_lock switching(switching_, std::defer_lock);
  if (replacesResident()) switching.lock();
  switch (start) {
    case RefreshStart::kReseed: {
      Status reset = admitHeld(id, [&] { return exp->Reset(ctx, a); });
      if (!reset.ok()) {
        // A failed reseed leaves no half-made run behind.
        exp->DropRuntime(labexperiment::Drop::kAtRest);
        return Fail(reset.error());
      }
      break;
    }
    case RefreshStart::kAsSeeded:
      // Another experiment may have taken the seeded run since; it was put to rest with its
      // checkpoint, which is what the seeding left.
      if (!exp->Resident()) {
        OT_RETURN_IF_ERROR(admitHeld(id, [&]() -> Status {
          OT_ASSIGN_OR_RETURN(std::string checkpoint, exp->NewestCheckpoint());
          if (checkpoint.empty()) return Fail(Error::From(ostrel::ErrExperimentNotReady));
          return exp->Load(ctx, checkpoint);
        }));
      }
      break;
  }
  RunToken run = exp->ResidentRun();
  if (!run) return Fail(Error::From(ostrel::ErrExperimentNotReady));
  OT_ASSIGN_OR_RETURN(int64_t turns, exp->DefaultTurns());
  {
    std::lock_guard lock(experiment_mu_);
    if (closing_) return Fail(Error::From(ErrShuttingDown));
  }
  // The run outlives the caller's cancellation; Close waits for it.
  OT_RETURN_IF_ERROR(exp->Run(Context::WithoutCancel(ctx), a, turns, turn_limit));
  if (switching.owns_lock()) switching.unlock();
  auto persisted = std::make_shared<sync::Signal>();
  {
    std::lock_guard lock(experiment_mu_);
    if (auto it = experiments_.find(id.String()); it != experiments_.end()) it->second->persisted = persisted;
  }
  std::weak_ptr<Registry> self = weak_from_this();
  Status started = startTask("refresh follow-up", [self, exp, run, a, persisted, id] {
    // Whatever happens below, waiters for the checkpoint are released.
    struct Release {
      std::shared_ptr<sync::Signal> signal;
      ~Release() { signal->Complete(); }
    } release{persisted};
    exp->Done()->Wait();
    // Only the run this refresh started is checkpointed or dropped: one that was let go and
    // replaced meanwhile belongs to someone else, and none is acquired for this.
    if (exp->Err()) {
      exp->DropRun(run, labexperiment::Drop::kDiscardDrift);
      return;
    }
    Result<bool> saved = exp->PersistRun(run, a);
    if (!saved) {
      if (auto r = self.lock()) {
        r->logger().Error("refresh: checkpointing experiment",
                          {{"experiment_id", id.String()}, {"error", saved.error()}});
      }
    }
  });
  if (!started.ok()) {
    // Close began after the run started: it waits for the run and puts it to rest itself.
    persisted->Complete();
    return Fail(started.error());
  }
  return persisted;
}

Result<std::shared_ptr<sync::Signal>> Registry::refreshAsCaller(const Context& ctx, const models::Actor& a,
                                                                const HandlePtr& exp) {
  // A reseed throws away the experiment's dataset: only writers of the scenario may.
  OT_RETURN_IF_ERROR(authorizeExperiment(a, exp, /*write=*/true));
  return refreshHandle(ctx, a, exp, RefreshStart::kReseed);
}

Result<LabExperimentPtr> Registry::RefreshExperiment(const Context& ctx, const models::Actor& a,
                                                     const LabExperimentPtr& exp) {
  HandlePtr canonical = handleOf(exp);
  OT_RETURN_IF_ERROR(refreshAsCaller(ctx, a, canonical));
  return canonical->Lab();
}

// ---- evict, hibernate, delete ----

Result<bool> Registry::evictHandle(const Context& ctx, const models::Actor& a, const HandlePtr& exp) {
  OT_RETURN_IF_ERROR(authorizeExperiment(a, exp, /*write=*/true));
  HandlePtr canonical = registerHandle(exp);
  const models::ExperimentID id = canonical->Record().ID;
  if (canonical->Status() == models::ExperimentRunning) return Fail(Running(id));
  OT_ASSIGN_OR_RETURN(std::string checkpoint, canonical->NewestCheckpoint());
  if (checkpoint.empty()) {
    OT_RETURN_IF_ERROR(refreshHandle(ctx, a, canonical, RefreshStart::kReseed));
    return true;
  }
  evictExperiment(id, labexperiment::Drop::kDiscardDrift);
  Changed(models::ExperimentChanged{.Experiment = canonical->Record(), .Aspect = models::ExperimentReset});
  return false;
}

Result<bool> Registry::EvictExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp) {
  return evictHandle(ctx, a, handleOf(exp));
}

Result<ostrel::PersistOutcome> Registry::hibernateHandle(const models::Actor& a, const HandlePtr& exp) {
  // Hibernating writes an archive: a writer's act.
  OT_RETURN_IF_ERROR(authorizeExperiment(a, exp, /*write=*/true));
  HandlePtr canonical = registerHandle(exp);
  OT_ASSIGN_OR_RETURN(ostrel::PersistOutcome outcome, canonical->Hibernate(a));
  canonical->DropRuntime(labexperiment::Drop::kAtRest);
  return outcome;
}

Result<ostrel::PersistOutcome> Registry::HibernateExperiment(const models::Actor& a, const LabExperimentPtr& exp) {
  return hibernateHandle(a, handleOf(exp));
}

Status Registry::deleteCanonical(const Context& ctx, const HandlePtr& canonical) {
  OT_RETURN_IF_ERROR(canonical->Delete(ctx));
  std::lock_guard lock(experiment_mu_);
  auto it = experiments_.find(canonical->Record().ID.String());
  if (it != experiments_.end() && it->second->experiment == canonical) experiments_.erase(it);
  return {};
}

Status Registry::deleteHandle(const Context& ctx, const models::Actor& a, const HandlePtr& exp) {
  OT_RETURN_IF_ERROR(authorizeExperiment(a, exp, /*write=*/true));
  return deleteCanonical(ctx, registerHandle(exp));
}

Status Registry::DeleteExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp) {
  return deleteHandle(ctx, a, handleOf(exp));
}

Status Registry::deleteExperiment(const Context& ctx, const LabExperimentPtr& exp) {
  return deleteCanonical(ctx, handleOf(exp));
}

}  // namespace ot::registry
