// Scenario opening: once per scenario and process, a task of its own syncs the scenario folder
// with its lab's bucket mirror, reconciles its rows, registers its default experiment, pulls and
// reconciles the experiment folders and, for a scenario of a published workbench opened from
// rows, readies its default experiment. Callers wait only for the stage they need; the progress
// listener hears each stage.
#include <thread>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

struct Registry::ScenarioOpen {
  std::string root;  // the scenario folder; empty until an open by id has read its rows
  OpenProgress progress = OpenNotInProgress;
  bool wantReady = false;  // a caller opened from rows: a published scenario is to be readied
  bool synced = false;     // the experiments are synced and reconciled
  bool readied = false;    // readying started (at most once per open)
  std::shared_ptr<sync::Signal> content = std::make_shared<sync::Signal>();
  std::shared_ptr<sync::Signal> done = std::make_shared<sync::Signal>();
  // Completed once the readying has made the default experiment and started its run; a readying
  // that starts after the open has ended (a later open from rows) completes it on its own task.
  std::shared_ptr<sync::Signal> ready = std::make_shared<sync::Signal>();
};

namespace {

// The key under which an open task's context carries the id of the scenario it opens, so that
// work inside the open that needs the same scenario does not wait for itself.
constexpr char kOpeningKey = 0;

// The scenario whose open (its readying included) runs on this thread. Work of the open that
// reaches the registry through a callback without the open's context (a lab experiment's
// acquirer asks with a background context) must not wait for the open either.
thread_local const models::ScenarioID* opening_on_thread = nullptr;

class OpeningOnThread {
 public:
  explicit OpeningOnThread(const models::ScenarioID& id) : previous_(opening_on_thread) { opening_on_thread = &id; }
  ~OpeningOnThread() { opening_on_thread = previous_; }
  OpeningOnThread(const OpeningOnThread&) = delete;
  OpeningOnThread& operator=(const OpeningOnThread&) = delete;

 private:
  const models::ScenarioID* previous_;
};

bool InsideOpenOf(const Context& ctx, const models::ScenarioID& id) {
  if (opening_on_thread != nullptr && *opening_on_thread == id) return true;
  const std::any* value = ctx.Value(&kOpeningKey);
  if (!value) return false;
  const auto* opening = std::any_cast<std::string>(value);
  return opening && *opening == id.String();
}

Context OpeningContext(const Context& ctx, const models::ScenarioID& id) {
  return Context::WithValue(Context::WithoutCancel(ctx), &kOpeningKey, id.String());
}

labscenario::ContentTarget TargetOf(const models::ResolvedScenario& rows) {
  return labscenario::ContentTarget{.Lab = rows.Lab, .Workbench = rows.Workbench, .Scenario = rows.Scenario};
}

std::string_view ChangeName(const labscenario::ContentChange& change) {
  struct Name {
    std::string_view operator()(const labscenario::Opened&) const { return "Opened"; }
    std::string_view operator()(const labscenario::ExperimentsOpened&) const { return "ExperimentsOpened"; }
    std::string_view operator()(const labscenario::Removing&) const { return "Removing"; }
    std::string_view operator()(const labscenario::Removed&) const { return "Removed"; }
  };
  return std::visit(Name{}, change);
}

}  // namespace

bool Registry::startTask(const std::shared_ptr<sync::WaitGroup>& group, std::string_view what,
                         std::function<void(Registry&)> body) {
  {
    // Counted under experimentMu with the closing check, so a task either starts before Close
    // waits for its group or not at all.
    std::lock_guard lock(experiment_mu_);
    if (closing_) return false;
    group->Add();
  }
  std::weak_ptr<Registry> self = weak_from_this();
  std::thread([self, group, what = std::string(what), body = std::move(body)] {
    if (std::shared_ptr<Registry> r = self.lock()) {
      try {
        body(*r);
      } catch (const std::exception& e) {
        r->logger().Error(what + ": unexpected exception", {{"error", std::string(e.what())}});
      } catch (...) {
        r->logger().Error(what + ": unexpected exception", {{"error", std::string("unknown exception")}});
      }
    }
    // The registry reference is gone before the count drops: once Close returns, no task of
    // this group holds the registry.
    group->Done();
  }).detach();
  return true;
}

void Registry::OnOpenProgress(std::function<void(const models::ScenarioID&, OpenProgress)> listener) {
  std::lock_guard lock(open_mu_);
  open_listener_ = std::move(listener);
}

OpenProgress Registry::OpenProgressOf(const models::ScenarioID& id) const {
  std::lock_guard lock(open_mu_);
  auto it = opened_.find(id.String());
  if (it == opened_.end() || OpenFinished(it->second->progress)) return OpenNotInProgress;
  return it->second->progress;
}

void Registry::setOperator(const models::Actor& op) {
  std::lock_guard lock(open_mu_);
  operator_ = op;
}

std::optional<models::Scenario> Registry::openScenario(const Context& ctx, const ScenarioToOpen& source,
                                                       OpenStage stage) {
  models::ScenarioID id;
  std::optional<models::ResolvedScenario> rows;
  if (const auto* by_id = std::get_if<OpenByID>(&source)) {
    id = by_id->ID;
  } else if (const auto* given = std::get_if<OpenRows>(&source)) {
    id = given->Rows.Scenario.ID;
    rows = given->Rows;
  } else {
    return std::nullopt;
  }
  if (InsideOpenOf(ctx, id)) return std::nullopt;

  std::string folder;
  if (rows) {
    Result<std::string> located = scenarioFolder(*rows);
    if (!located) {
      logger().Warn("opening scenario: locating its folder",
                    {{"scenario_id", id.String()}, {"error", located.error()}});
      return std::nullopt;
    }
    folder = *located;
  }

  std::shared_ptr<ScenarioOpen> open;
  bool started = false;
  bool late_ready = false;
  std::shared_ptr<sync::Signal> late_signal;
  {
    std::lock_guard lock(open_mu_);
    auto it = opened_.find(id.String());
    // Rows naming another folder than the open knows (a new slug, a move) supersede it.
    if (it == opened_.end() || (rows && !it->second->root.empty() && it->second->root != folder)) {
      open = std::make_shared<ScenarioOpen>();
      open->root = folder;
      open->wantReady = rows.has_value();
      opened_[id.String()] = open;
      started = true;
    } else {
      open = it->second;
      if (rows) open->wantReady = true;
      if (open->synced && open->wantReady && !open->readied) {
        open->readied = true;
        late_ready = rows && rows->Workbench.Kind == models::WorkbenchPublished;
        if (late_ready) {
          late_signal = std::make_shared<sync::Signal>();
          open->ready = late_signal;
        }
      }
    }
  }

  if (started) {
    bool running =
        startTask(opening_, "opening scenario",
                  [work = OpeningContext(ctx, id), id, open, rows](Registry& r) { r.runOpen(work, id, open, rows); });
    if (!running) {
      // Closing: no task will end this open, so it ends here, and the next start retries.
      forgetOpen(id, open);
      open->content->Complete();
      open->ready->Complete();
      open->done->Complete();
      return std::nullopt;
    }
  }
  if (late_ready) {
    bool running = startTask(opening_, "opening published scenario",
                             [work = OpeningContext(ctx, id), id, late_signal](Registry& r) {
                               // Released however the readying ends, a throw included.
                               struct Completes {
                                 const std::shared_ptr<sync::Signal>& signal;
                                 ~Completes() { signal->Complete(); }
                               } completes{late_signal};
                               OpeningOnThread here(id);
                               r.open_steps_.Ready(work, id);
                             });
    if (!running) late_signal->Complete();
  }

  // The whole open includes the readying of a published scenario's experiment, so that nobody
  // finds the experiment half made.
  auto finished = [&]() -> Status {
    OT_RETURN_IF_ERROR(open->done->Wait(ctx));
    std::shared_ptr<sync::Signal> ready;
    {
      std::lock_guard lock(open_mu_);
      ready = open->ready;
    }
    return ready->Wait(ctx);
  };
  auto completed = [&] {
    if (stage == OpenStage::kContent) return open->content->IsCompleted();
    std::lock_guard lock(open_mu_);
    return open->done->IsCompleted() && open->ready->IsCompleted();
  };
  if (!started && completed()) return std::nullopt;
  if (open_wait_hook_) open_wait_hook_(id);
  const Status waited = stage == OpenStage::kExperiments ? finished() : open->content->Wait(ctx);
  if (!waited.ok() || !rows) return std::nullopt;
  Result<models::Scenario> fresh = stores_.Scenarios->GetByID(ctx, id);
  if (!fresh) {
    logger().Warn("opening scenario: rereading its row", {{"scenario_id", id.String()}, {"error", fresh.error()}});
    return std::nullopt;
  }
  return *fresh;
}

void Registry::runOpen(const Context& work, const models::ScenarioID& id, const std::shared_ptr<ScenarioOpen>& open,
                       std::optional<models::ResolvedScenario> rows) {
  // This open's own readying, if any, runs inside it; a later one brings its own signal.
  std::shared_ptr<sync::Signal> own_ready;
  {
    std::lock_guard lock(open_mu_);
    own_ready = open->ready;
  }
  bool arrived = false;
  try {
    OpeningOnThread here(id);
    arrived = openSteps(work, id, open, std::move(rows));
  } catch (const std::exception& e) {
    logger().Error("opening scenario: unexpected exception; the next open retries",
                   {{"scenario_id", id.String()}, {"error", std::string(e.what())}});
    forgetOpen(id, open);
  } catch (...) {
    logger().Error("opening scenario: unexpected exception; the next open retries",
                   {{"scenario_id", id.String()}, {"error", std::string("unknown exception")}});
    forgetOpen(id, open);
  }
  // Every way out releases the waiters.
  open->content->Complete();
  reportOpen(id, open, arrived ? OpenArrived : OpenFailed);
  own_ready->Complete();
  open->done->Complete();
}

bool Registry::openSteps(const Context& work, const models::ScenarioID& id, const std::shared_ptr<ScenarioOpen>& open,
                         std::optional<models::ResolvedScenario> rows) {
  const std::string scenario_id = id.String();
  auto retry = [&](std::string_view message, const Error& error) {
    logger().Warn(message, {{"scenario_id", scenario_id}, {"error", error}});
    forgetOpen(id, open);
    return false;
  };
  reportOpen(id, open, OpenSyncingContent);
  if (!rows) {
    Result<models::ResolvedScenario> read = scenarioRows(work, id);
    if (!read) return retry("opening scenario: reading its rows; the next open retries", read.error());
    Result<std::string> folder = scenarioFolder(*read);
    if (!folder) return retry("opening scenario: locating its folder; the next open retries", folder.error());
    rows = std::move(*read);
    std::lock_guard lock(open_mu_);
    open->root = *folder;
  }
  if (Status synced = open_steps_.SyncScenario(work, labscenario::Opened{TargetOf(*rows)}); !synced.ok()) {
    return retry("opening scenario: syncing its folder from the bucket; the next open retries", synced.error());
  }
  if (Status reconciled = open_steps_.Reconcile(work, *rows, reconcile::ScenarioOnly{}); !reconciled.ok()) {
    logger().Warn("opening scenario: reconciling its content",
                  {{"scenario_id", scenario_id}, {"error", reconciled.error()}});
  }
  open->content->Complete();
  reportOpen(id, open, OpenSyncingExperiments);

  if (Status registered = open_steps_.RegisterExperiment(work, id); !registered.ok()) {
    return retry("opening scenario: registering its experiment; the next open retries", registered.error());
  }
  if (Status synced = open_steps_.SyncScenario(work, labscenario::ExperimentsOpened{TargetOf(*rows)}); !synced.ok()) {
    return retry("opening scenario: syncing its experiments from the bucket; the next open retries", synced.error());
  }
  if (Status reconciled = open_steps_.Reconcile(work, *rows, reconcile::ScenarioAndExperiments{}); !reconciled.ok()) {
    logger().Warn("opening scenario: reconciling its experiments",
                  {{"scenario_id", scenario_id}, {"error", reconciled.error()}});
  }
  bool ready_now = false;
  {
    std::lock_guard lock(open_mu_);
    open->synced = true;
    if (open->wantReady && !open->readied) {
      open->readied = true;
      ready_now = true;
    }
  }
  if (ready_now && rows->Workbench.Kind == models::WorkbenchPublished) {
    reportOpen(id, open, OpenReadying);
    open_steps_.Ready(work, id);
  }
  return true;
}

void Registry::forgetOpen(const models::ScenarioID& id, const std::shared_ptr<ScenarioOpen>& open) {
  std::lock_guard lock(open_mu_);
  auto it = opened_.find(id.String());
  // A superseding open is never removed by its predecessor.
  if (it != opened_.end() && it->second == open) opened_.erase(it);
}

void Registry::reportOpen(const models::ScenarioID& id, const std::shared_ptr<ScenarioOpen>& open,
                          OpenProgress progress) {
  std::function<void(const models::ScenarioID&, OpenProgress)> listener;
  {
    std::lock_guard lock(open_mu_);
    open->progress = progress;
    auto it = opened_.find(id.String());
    // A superseded open is silent; a forgotten one still reports, so its failure is heard.
    if (it != opened_.end() && it->second != open) return;
    listener = open_listener_;
  }
  if (!listener) return;
  try {
    listener(id, progress);
  } catch (...) {
    logger().Error("opening scenario: the progress listener threw", {{"scenario_id", id.String()}});
  }
}

void Registry::awaitExperiments(const Context& ctx, const models::ScenarioID& id) {
  (void)openScenario(ctx, OpenByID{id}, OpenStage::kExperiments);
}

void Registry::syncScenarioContent(const Context& ctx, const labscenario::ContentChange& change) {
  if (const auto* opened = std::get_if<labscenario::Opened>(&change)) {
    models::ResolvedScenario rows;
    rows.Lab = opened->Target.Lab;
    rows.Workbench = opened->Target.Workbench;
    rows.Scenario = opened->Target.Scenario;
    (void)openScenario(ctx, OpenRows{std::move(rows)}, OpenStage::kExperiments);
    return;
  }
  if (Status synced = open_steps_.SyncScenario(ctx, change); !synced.ok()) {
    logger().Warn("syncing a removed scenario folder with the bucket; the lab's loop retries",
                  {{"change", std::string(ChangeName(change))}, {"error", synced.error()}});
  }
}

Result<models::ResolvedScenario> Registry::scenarioRows(const Context& ctx, const models::ScenarioID& id) const {
  models::ResolvedScenario rows;
  OT_ASSIGN_OR_RETURN(rows.Scenario, stores_.Scenarios->GetByID(ctx, id));
  OT_ASSIGN_OR_RETURN(rows.Workbench, stores_.Workbenches->GetByID(ctx, rows.Scenario.WorkbenchID));
  OT_ASSIGN_OR_RETURN(rows.Lab, stores_.Labs->GetByID(ctx, rows.Workbench.LabID));
  return rows;
}

Result<std::string> Registry::scenarioFolder(const models::ResolvedScenario& rows) const {
  return lab_service_->Layout().ContentRoot(layout::ScenarioTarget{rows.Lab, rows.Workbench, rows.Scenario});
}

void Registry::readyOpenedPublished(const Context& ctx, const models::ScenarioID& id) {
  models::Actor op;
  {
    std::lock_guard lock(open_mu_);
    op = operator_;
  }
  if (!op.Built()) return;
  Result<models::Actor> actor =
      CreateActor(ctx, models::ByToken{op.Principal()}, access::ScenarioByID{.ScenarioID = id});
  if (!actor) {
    logger().Error("opening published scenario: resolving it as the operator",
                   {{"scenario_id", id.String()}, {"error", actor.error()}});
    return;
  }
  Result<LabObjects> live = NewLabObjects(ctx, *actor);
  if (!live || !live->Scenario) {
    logger().Error(
        "opening published scenario: building it as the operator",
        {{"scenario_id", id.String()}, {"error", live ? Error::New("no scenario among its objects") : live.error()}});
    return;
  }
  readyPublishedScenario(ctx, *live->Scenario, *actor);
}

void Registry::wireSteps() {
  std::weak_ptr<Registry> self = weak_from_this();
  // A scenario's content changes become its lab mirror's scope changes.
  open_steps_.SyncScenario = [self](const Context& ctx, const labscenario::ContentChange& change) -> Status {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    return r->lab_service_->SyncScenario(ctx, change);
  };
  open_steps_.Reconcile = [self](const Context& ctx, const models::ResolvedScenario& rows,
                                 const reconcile::ScenarioScope& scope) -> Status {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    return r->reconciler_->Scenario(ctx, rows.Lab, rows.Workbench, rows.Scenario, scope);
  };
  open_steps_.RegisterExperiment = [self](const Context& ctx, const models::ScenarioID& id) -> Status {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    OT_RETURN_IF_ERROR(r->scenarioExperiment(ctx, id));
    return {};
  };
  open_steps_.Ready = [self](const Context& ctx, const models::ScenarioID& id) {
    if (auto r = self.lock()) r->readyOpenedPublished(ctx, id);
  };
  boot_steps_.SyncLab = [](const Context& ctx, lab::Lab& live, const models::Actor& op) -> Status {
    OT_RETURN_IF_ERROR(live.Sync(ctx, op, std::nullopt));
    return {};
  };
  boot_steps_.EnsureReservedWorkbenches = [self](const Context& ctx, const models::LabID& id) -> Status {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    return r->ensureReservedWorkbenches(ctx, id);
  };
}

void Registry::SetOpenSteps(OpenSteps steps) {
  if (steps.SyncScenario) open_steps_.SyncScenario = std::move(steps.SyncScenario);
  if (steps.Reconcile) open_steps_.Reconcile = std::move(steps.Reconcile);
  if (steps.RegisterExperiment) open_steps_.RegisterExperiment = std::move(steps.RegisterExperiment);
  if (steps.Ready) open_steps_.Ready = std::move(steps.Ready);
}

}  // namespace ot::registry
