// Lab boots and the roster: at Start every roster entry becomes or updates a lab row and every
// ready lab gets a boot task (the roster lab's folder synced as the operator, the reserved
// workbenches ensured). Actors for a lab wait for its boot; a lab whose boot failed refuses
// them until a sync of it succeeds. Also the readiness of a published scenario's default
// experiment, which the open of that scenario asks for.
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

// One per Start. `labs` is filled before the first task starts and never changes, so it is read
// without a lock; each lab's `err` only under `mu`.
struct Registry::LabBoots {
  struct Lab {
    std::shared_ptr<sync::Signal> done = std::make_shared<sync::Signal>();  // the lab's task ended
    std::optional<Error> err;                                               // under `mu`
    std::optional<lab::Lab> row;  // the live roster lab; none for a lab not in the roster
  };

  Context::CancelFunc cancel;  // ends the context every boot task runs on
  std::shared_ptr<sync::WaitGroup> tasks = std::make_shared<sync::WaitGroup>();
  std::map<std::string, std::shared_ptr<Lab>> labs;
  mutable lockrank::Mutex<lockrank::kLeaf> mu;

  const Lab* find(const models::LabID& id) const {
    auto it = labs.find(id.String());
    return it == labs.end() ? nullptr : it->second.get();
  }
  void fail(const std::optional<Error>& cause, const models::LabID& id) {
    if (!cause) return;
    auto it = labs.find(id.String());
    if (it == labs.end()) return;
    std::lock_guard lock(mu);
    it->second->err = printfmt::Errorf("lab %s did not boot: %w", id.String(), *cause);
  }
  void recovered(const models::LabID& id) {
    auto it = labs.find(id.String());
    if (it == labs.end()) return;
    std::lock_guard lock(mu);
    it->second->err.reset();
  }
  std::optional<Error> failure(const models::LabID& id) const {
    const Lab* boot = find(id);
    if (!boot) return std::nullopt;
    std::lock_guard lock(mu);
    return boot->err;
  }
  // Until the lab's task ended, or the context's error; the boot's failure is not looked at.
  Status await(const Context& ctx, const models::LabID& id) const {
    const Lab* boot = find(id);
    if (!boot) return {};
    return boot->done->Wait(ctx);
  }
  Status awaitEach(const Context& ctx, const std::function<bool(const Lab&)>& selects) const {
    for (const auto& [key, boot] : labs) {
      if (!selects(*boot)) continue;
      OT_RETURN_IF_ERROR(boot->done->Wait(ctx));
    }
    return {};
  }
  bool allDone() const {
    for (const auto& [key, boot] : labs) {
      if (!boot->done->IsCompleted()) return false;
    }
    return true;
  }
};

namespace {

// The roster of a labs root without a manifest.yaml: the desktop's one public lab.
lab::RosterLab LocalLab() { return lab::RosterLab{.Folder = "local", .AllowPublicAccess = true}; }

// Ends a signal on every way out of a scope.
struct CompleteOnExit {
  std::shared_ptr<sync::Signal> signal;
  ~CompleteOnExit() { signal->Complete(); }
};

}  // namespace

std::vector<lab::Lab> Registry::applyRoster(const Context& ctx) {
  std::vector<lab::RosterLab> entries;
  if (Result<lab::Roster> roster = lab::LoadRoster(root_); roster) {
    entries = std::move(roster->Labs);
  } else {
    logger().Warn("boot: reading lab roster; falling back to local lab", {{"error", roster.error()}});
  }
  if (entries.empty()) entries.push_back(LocalLab());

  std::vector<lab::Lab> kept;
  std::optional<models::LabID> default_lab;
  for (const lab::RosterLab& entry : entries) {
    if (entry.Folder.empty()) {
      logger().Warn("boot: lab roster row has no folder; skipping");
      continue;
    }
    Result<lab::Lab> applied = applyRosterLab(ctx, entry);
    if (!applied) {
      logger().Warn("boot: applying roster lab row", {{"lab", entry.Folder}, {"error", applied.error()}});
      continue;
    }
    if (entry.Default) {
      if (!default_lab) {
        default_lab = applied->ID();
      } else {
        logger().Warn("boot: lab roster marks more than one lab default; keeping the first", {{"lab", entry.Folder}});
      }
    }
    kept.push_back(std::move(*applied));
  }
  // The zero id clears the mark everywhere.
  if (Status marked = stores_.Labs->SetDefault(ctx, default_lab.value_or(models::LabID{})); !marked.ok()) {
    logger().Warn("boot: setting the default lab", {{"error", marked.error()}});
  }
  return kept;
}

Result<lab::Lab> Registry::applyRosterLab(const Context& ctx, const lab::RosterLab& entry) {
  OT_ASSIGN_OR_RETURN(models::Lab record, lab_service_->ApplyRosterLab(ctx, entry));
  return lab_service_->NewLab(record);
}

Result<std::shared_ptr<Registry::LabBoots>> Registry::planLabBoots(const Context& ctx,
                                                                   const std::vector<lab::Lab>& roster) {
  Result<std::vector<models::Lab>> listed = stores_.Labs->List(ctx);
  if (!listed) return Fail(printfmt::Errorf("listing labs: %w", listed.error()));
  std::map<std::string, const lab::Lab*> by_id;
  for (const lab::Lab& live : roster) by_id[live.ID().String()] = &live;  // a later one replaces
  auto boots = std::make_shared<LabBoots>();
  for (const models::Lab& row : *listed) {
    auto boot = std::make_shared<LabBoots::Lab>();
    if (auto it = by_id.find(row.ID.String()); it != by_id.end()) boot->row = *it->second;
    boots->labs[row.ID.String()] = std::move(boot);
  }
  return boots;
}

void Registry::startBoots(const Context& ctx, std::shared_ptr<LabBoots> boots) {
  auto [work, cancel] = Context::WithCancel(ctx);
  boots->cancel = cancel;
  models::Actor op;
  {
    std::lock_guard lock(open_mu_);
    op = operator_;
  }
  {
    std::lock_guard lock(experiment_mu_);
    boot_ = boots;
  }
  for (const auto& [key, boot] : boots->labs) {
    models::LabID id = *models::ParseLabID(key);
    bool started = startTask(boots->tasks, "boot", [work, op, id](Registry& r) { r.bootLab(work, op, id); });
    // Closing: the lab never boots, and nothing waits for it.
    if (!started) boot->done->Complete();
  }
}

void Registry::bootLab(const Context& ctx, const models::Actor& op, const models::LabID& id) {
  std::shared_ptr<LabBoots> boots = plannedBoots();
  const std::shared_ptr<LabBoots::Lab>& boot = boots->labs.at(id.String());
  CompleteOnExit done{boot->done};
  std::optional<Error> failure;
  auto join = [&](Error e) { failure = failure ? Error::Join({*failure, std::move(e)}) : std::move(e); };
  // A step that throws fails like one that returns an error; the other step still runs.
  auto guarded = [&](const std::function<Status()>& step) -> Status {
    try {
      return step();
    } catch (const std::exception& e) {
      return Fail(printfmt::Errorf("unexpected exception: %s", std::string(e.what())));
    } catch (...) {
      return Fail(Error::New("unexpected exception"));
    }
  };
  if (boot->row) {
    if (Status synced = guarded([&] { return boot_steps_.SyncLab(ctx, *boot->row, op); }); !synced.ok()) {
      logger().Warn("boot: materialising roster lab on disk",
                    {{"lab", boot->row->Slug().String()}, {"error", synced.error()}});
      failure = synced.error();
    }
  }
  if (Status ensured = guarded([&] { return boot_steps_.EnsureReservedWorkbenches(ctx, id); }); !ensured.ok()) {
    logger().Error("boot: ensuring reserved workbenches", {{"lab_id", id.String()}, {"error", ensured.error()}});
    join(printfmt::Errorf("ensuring reserved workbenches: %w", ensured.error()));
  }
  boots->fail(failure, id);
}

Status Registry::ensureReservedWorkbenches(const Context& ctx, const models::LabID& id) {
  OT_ASSIGN_OR_RETURN(models::Lab record, stores_.Labs->GetByID(ctx, id));
  OT_RETURN_IF_ERROR(lab_service_->EnsureReservedWorkbenches(ctx, record));
  return {};
}

void Registry::awaitBoots() {
  std::shared_ptr<LabBoots> boots = plannedBoots();
  if (!boots) return;
  boots->cancel(std::nullopt);
  for (const auto& [key, boot] : boots->labs) boot->done->Wait();
  boots->tasks->Wait();
}

std::optional<Error> Registry::bootFailure(const models::LabID& lab) const {
  std::shared_ptr<LabBoots> boots = plannedBoots();
  return boots ? boots->failure(lab) : std::nullopt;
}

Status Registry::awaitTargetLab(const Context& ctx, const auth::Principal& principal, const access::Target& target) {
  if (std::holds_alternative<access::CallerOnly>(target)) return {};
  std::shared_ptr<LabBoots> boots = plannedBoots();
  // Once every boot has ended, no lookup and no wait.
  if (!boots || boots->allDone()) return {};
  Result<models::LabID> id = targetLabID(ctx, principal, target);
  if (!id && Is(id.error(), models::ErrNotFound) && !boots->allDone()) {
    // The lab may be one a running boot has not created yet.
    OT_RETURN_IF_ERROR(boots->awaitEach(ctx, [](const LabBoots::Lab&) { return true; }));
    id = targetLabID(ctx, principal, target);
  }
  if (!id) {
    if (Is(id.error(), models::ErrNotFound)) return {};  // resolution reports the missing records
    return Fail(id.error());
  }
  return boots->await(ctx, *id);
}

Result<models::LabID> Registry::targetLabID(const Context& ctx, const auth::Principal& principal,
                                            const access::Target& target) const {
  auto by_slug = [&](const access::FriendlyScenario& s) -> Result<models::LabID> {
    OT_ASSIGN_OR_RETURN(models::Lab row, stores_.Labs->GetBySlug(ctx, s.LabSlug));
    return row.ID;
  };
  auto by_scenario = [&](const models::ScenarioID& id) -> Result<models::LabID> {
    OT_ASSIGN_OR_RETURN(models::ResolvedScenario rows, scenarioRows(ctx, id));
    return rows.Lab.ID;
  };
  if (const auto* t = std::get_if<access::StoredScope>(&target)) return t->Scope.LabID;
  if (const auto* t = std::get_if<access::LabTarget>(&target)) return t->LabID;
  if (const auto* t = std::get_if<access::LabResync>(&target)) return t->LabID;
  if (const auto* t = std::get_if<access::GuestGrant>(&target)) return t->LabID;
  if (const auto* t = std::get_if<access::WorkbenchByHierarchy>(&target)) return t->LabID;
  if (std::holds_alternative<access::HomeWorkbench>(target)) {
    OT_ASSIGN_OR_RETURN(models::ResolvedWorkbench home,
                        access_->ResolveWorkbench(ctx, access::HomeWorkbench{.Caller = principal}));
    return home.Lab.ID;
  }
  if (const auto* t = std::get_if<access::WorkbenchByID>(&target)) {
    OT_ASSIGN_OR_RETURN(models::Workbench row, stores_.Workbenches->GetByID(ctx, t->WorkbenchID));
    return row.LabID;
  }
  if (const auto* t = std::get_if<access::FriendlyScenario>(&target)) return by_slug(*t);
  if (const auto* t = std::get_if<access::FriendlyExperiment>(&target)) return by_slug(t->Scenario);
  if (const auto* t = std::get_if<access::FriendlyExperimentRecord>(&target)) return by_slug(t->Scenario);
  if (const auto* t = std::get_if<access::ScenarioByID>(&target)) return by_scenario(t->ScenarioID);
  if (const auto* t = std::get_if<access::ExperimentTarget>(&target)) return by_scenario(t->ScenarioID);
  if (const auto* t = std::get_if<access::ExperimentRecordTarget>(&target)) return by_scenario(t->ScenarioID);
  return Fail(printfmt::Errorf("laboratory: nil or unknown target %T",
                            printfmt::Arg::Named(std::monostate{}, std::string(access::TypeName(target)))));
}

std::shared_ptr<Registry::LabBoots> Registry::plannedBoots() const {
  std::lock_guard lock(experiment_mu_);
  return boot_;
}

void Registry::bootRecovered(const models::LabID& lab) {
  if (std::shared_ptr<LabBoots> boots = plannedBoots()) boots->recovered(lab);
}

void Registry::SetBootSteps(BootSteps steps) {
  if (steps.SyncLab) boot_steps_.SyncLab = std::move(steps.SyncLab);
  if (steps.EnsureReservedWorkbenches)
    boot_steps_.EnsureReservedWorkbenches = std::move(steps.EnsureReservedWorkbenches);
}

// ---- published readiness ----

void Registry::readyPublishedScenario(const Context& ctx, labscenario::Scenario& live, const models::Actor& op) {
  const std::string scenario_id = live.ID().String();
  const std::string slug = live.Slug().String();
  Result<LabExperimentPtr> exp = scenarioExperiment(ctx, live.ID());
  if (!exp) {
    logger().Error("opening published scenario: reading its experiment",
                   {{"scenario_id", scenario_id}, {"scenario", slug}, {"error", exp.error()}});
    return;
  }
  if (*exp) {
    std::optional<Error> problem = publishedProblem(ctx, *exp);
    if (!problem) return;
    const std::string experiment_id = (*exp)->Record().ID.String();
    logger().Error(
        "opening published scenario: published experiment is not ready for use; refreshing it from its scenario",
        {{"scenario_id", scenario_id}, {"scenario", slug}, {"experiment_id", experiment_id}, {"problem", *problem}});
    if (Status refreshed = refreshPublished(ctx, op, *exp, true); !refreshed.ok()) {
      logger().Error("opening published scenario: refreshing published experiment", {{"scenario_id", scenario_id},
                                                                                     {"scenario", slug},
                                                                                     {"experiment_id", experiment_id},
                                                                                     {"error", refreshed.error()}});
    }
    return;
  }
  Result<std::pair<LabExperimentPtr, bool>> seeded = live.SeedExperiment(ctx, labexperiment::Spec{}, op);
  if (!seeded) {
    logger().Error("opening published scenario: creating published experiment",
                   {{"scenario_id", scenario_id}, {"scenario", slug}, {"error", seeded.error()}});
    return;
  }
  if (Status refreshed = refreshPublished(ctx, op, seeded->first, false); !refreshed.ok()) {
    logger().Error("opening published scenario: refreshing published experiment",
                   {{"scenario_id", scenario_id},
                    {"scenario", slug},
                    {"experiment_id", seeded->first->Record().ID.String()},
                    {"error", refreshed.error()}});
  }
}

std::optional<Error> Registry::publishedProblem(const Context& ctx, const LabExperimentPtr& exp) {
  Result<bool> matches = exp->MatchesScenario();
  if (!matches) return printfmt::Errorf("reading the scenario's current config: %w", matches.error());
  if (!*matches) return Error::New("seeded from a config other than the scenario's current one");
  // A replacement that has started is no problem: the open does not wait for its whole run.
  const models::ResolvedExperiment record = exp->Record();
  Result<LabExperimentPtr> served = acquireExperiment(ctx, record.ScenarioID, record.ID,
                                                      AcquireFor{.Cause = std::nullopt, .AwaitReplacement = false});
  if (!served) return served.error();
  Result<labexperiment::LabExperiment::Facade> run = (*served)->Runtime();
  if (!run) return run.error();
  if ((*run)->Status() == experiment::Status::kRunning || (*run)->EntityCount() > 0) return std::nullopt;
  return Error::New("loaded with no entities");
}

// The refresh of a published experiment as the operator: reseeded from its scenario, or run as
// just seeded; its default number of turns then runs in the background.
Status Registry::refreshPublished(const Context& ctx, const models::Actor& op, const LabExperimentPtr& exp,
                                  bool reseed) {
  OT_RETURN_IF_ERROR(refreshExperiment(ctx, op, exp, reseed ? RefreshStart::kReseed : RefreshStart::kAsSeeded));
  return {};
}

}  // namespace ot::registry
