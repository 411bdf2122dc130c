/*
 * Builds the laboratory registry, starts it as the operator and shuts it down. New constructs the
 * object and then wires it: the scenario, workbench, lab and reconcile services are made in that
 * order, because each later one is handed earlier ones. Needs that run the other way go through
 * callbacks that look the registry up when called. Start runs once wiring is done: it checks the
 * environment, makes the operator, recovers stored state and only then starts the lab boots. Close
 * stops new work, ends the runs, waits for everything in flight and puts the resident experiments
 * to rest last.
 */
#include "manage/laboratory/registry/registry.h"

#include "manage/laboratory/workbench/lab_adapter.h"

#include <sys/stat.h>

#include <cstdlib>

#include "agentics/workflows/provider/vendor_bases.h"
#include "base/printfmt/printfmt.h"
#include "base/sync/signal.h"
#include "data/gcs/gcs.h"
#include "data/gcs/signer.h"
#include "platform/auth/resolver.h"

namespace ot::registry {

namespace {

// The lab's key verification asks the vendors themselves.
class VendorKeys final : public lab::KeyValidator {
 public:
  explicit VendorKeys(provider::KeyValidator validate) : validate_(std::move(validate)) {}
  Status Validate(const Context& ctx, const lab::Vendor& vendor, std::string_view key, std::string_view model) override {
    // Copies both views into owned strings, so the request does not depend on the caller's
    // buffers.
    return validate_(ctx, {.Key = provider::APIKey(vendor, std::string(key)), .Model = std::string(model)});
  }

 private:
  provider::KeyValidator validate_;
};

// A file of this name directly under the store root marks the root as one lab's checkout; Start
// refuses such a root.
constexpr std::string_view kLabFile = "lab.yaml";

}  // namespace

std::string RuntimeHealth::JSON() const {
  // Both values are integers, so nothing needs escaping. With 3 live of 100 the text is
  // {"experiments_live":3,"experiments_max":100}.
  return "{\"experiments_live\":" + std::to_string(ExperimentsLive) +
         ",\"experiments_max\":" + std::to_string(ExperimentsMax) + "}";
}

namespace {

// The data layer's bucket folder as lab sync's bucket side.
class BucketRemote final : public labsync::Remote {
 public:
  explicit BucketRemote(std::shared_ptr<gcs::LabRemote> remote) : remote_(std::move(remote)) {}
  Result<std::map<std::string, int64_t>> List(const Context& ctx) override { return remote_->List(ctx); }
  Status Download(const Context& ctx, const std::string& rel, const std::string& local) override {
    return remote_->Download(ctx, rel, local);
  }
  Result<int64_t> Upload(const Context& ctx, const std::string& rel, const std::string& local) override {
    return remote_->Upload(ctx, rel, local);
  }
  Status Delete(const Context& ctx, const std::string& rel) override { return remote_->Delete(ctx, rel); }

 private:
  std::shared_ptr<gcs::LabRemote> remote_;
};

// Opens each mirror's bucket folder; the service addresses are read once, when the registry is built.
labsync::RemoteOpener BucketOpener() {
  // The settings are captured by value, so each mirror opened later uses the environment as it was
  // at this call; a variable changed afterwards has no effect here.
  return [settings = gcs::Settings::FromEnvironment()](const Context& ctx, const std::string& bucket,
                                                       const std::string& prefix,
                                                       const std::string& key) -> Result<std::shared_ptr<labsync::Remote>> {
    // On failure the error goes straight back to the mirror code and no adapter is made, so a
    // BucketRemote built here always has a remote behind it.
    OT_ASSIGN_OR_RETURN(std::shared_ptr<gcs::LabRemote> remote, gcs::NewLabRemote(ctx, settings, bucket, prefix, key));
    return std::shared_ptr<labsync::Remote>(std::make_shared<BucketRemote>(std::move(remote)));
  };
}

}  // namespace

Registry::Registry(std::string root, stores::Set set, ostrel::DatasetBackend dataset,
                   std::shared_ptr<secrets::MemoryStore> secrets)
    : root_(std::move(root)), stores_(std::move(set)), dataset_(std::move(dataset)), secrets_(std::move(secrets)) {}

Registry::~Registry() = default;

// The default is looked up on each call while no logger is set, so SetLogger takes effect at once
// for the registry's own lines. The mirror manager differs: wire hands it the address of the
// logger in use at that moment.
log::Logger& Registry::logger() const { return logger_ ? *logger_ : log::Default(); }

// Construction has two phases because wiring can fail and needs a weak reference to the finished
// object. A caller never sees a half-wired registry: when wire fails, the only reference goes and
// the error is returned unchanged.
Result<std::shared_ptr<Registry>> Registry::New(std::string root, stores::Set set, ostrel::DatasetBackend dataset,
                                                std::shared_ptr<secrets::MemoryStore> secrets) {
  if (!secrets) return Fail(Error::New("registry: no secret store"));
  if (root.empty()) root = "ostrel-root";
  // The constructor is private, which std::make_shared cannot reach, hence the plain new. The
  // shared_ptr must own the object before wire runs.
  std::shared_ptr<Registry> made(new Registry(std::move(root), std::move(set), std::move(dataset), std::move(secrets)));
  OT_RETURN_IF_ERROR(made->wire());
  return made;
}

// The callbacks below capture a weak reference: the services live inside the registry and
// never call it after it is gone, but a callback must not keep its owner alive.
Status Registry::wire() {
  // Taken here and not in the constructor, where weak_from_this is still empty. A callback that
  // locks it holds the registry for the length of that call, so the registry cannot be destroyed
  // halfway through.
  std::weak_ptr<Registry> self = weak_from_this();
  labsync::InitGit();
  mirrors_ = std::make_shared<labsync::MirrorManager>(mirrorPathLock(), BucketOpener(),
                                                      &logger());
  access_ = std::make_shared<access::Service>(stores_.Access, stores_.GuestLinks, stores_.Scenarios,
                                              stores_.Workbenches, stores_.Labs);
  content_moves_ = std::make_shared<contentmove::Service>(
      contentmove::New(stores_.Labs, stores_.Workbenches, stores_.Scenarios, stores_.Moves));

  labscenario::Dependencies sd;
  sd.Root = root_;
  sd.Labs = stores_.Labs;
  sd.Workbenches = stores_.Workbenches;
  sd.Scenarios = stores_.Scenarios;
  sd.Experiments = stores_.Experiments;
  sd.Dataset = dataset_;
  // Only a hosted deployment hands out bucket links; the desktop's lab has no bucket.
  if (const char* hosted = std::getenv("K_SERVICE"); hosted != nullptr && *hosted != 0) {
    // Left unset when K_SERVICE is missing or empty.
    sd.Signer = std::make_shared<gcs::Signer>(gcs::SignerSettings::FromEnvironment());
  }
  sd.ContentMoves = content_moves_;
  // With the registry gone there is nothing resident left to drop, so this does nothing. The
  // callbacks below that must deliver an experiment or admit one answer ErrShuttingDown instead.
  sd.Evict = [self](const models::ExperimentID& id) {
    if (auto r = self.lock()) r->discardExperiment(id);
  };
  sd.ScenarioExperiment = [self](const Context& ctx, const models::ScenarioID& id) -> Result<LabExperimentPtr> {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    return r->scenarioExperiment(ctx, id);
  };
  // When the registry is gone, build is not called, so nothing becomes resident outside the
  // admission policy.
  sd.AdmitExperiment = [self](const models::ExperimentID& id, const std::function<Status()>& build) -> Status {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    return r->admitExperiment(id, build);
  };
  // Callers must go on with the returned pointer, not the one they passed: if the id is already
  // registered, the earlier object comes back. Without a registry the argument itself is returned,
  // since it is moved from only in the other branch.
  sd.RegisterExperiment = [self](LabExperimentPtr exp) -> LabExperimentPtr {
    auto r = self.lock();
    return r ? r->registerExperiment(std::move(exp)) : exp;
  };
  sd.DeleteExperiment = [self](const Context& ctx, const LabExperimentPtr& exp) -> Status {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    return r->deleteExperiment(ctx, exp);
  };
  sd.Changed = [self](const models::Change& change) {
    if (auto r = self.lock()) r->Changed(change);
  };
  sd.SyncContent = [self](const Context& ctx, const labscenario::ContentChange& change) {
    if (auto r = self.lock()) r->syncScenarioContent(ctx, change);
  };
  sd.AwaitExperiments = [self](const Context& ctx, const models::ScenarioID& id) {
    if (auto r = self.lock()) r->awaitExperiments(ctx, id);
  };
  OT_ASSIGN_OR_RETURN(scenarios_, labscenario::Service::New(std::move(sd)));

  workbench::Dependencies wd;
  wd.Root = root_;
  wd.Labs = stores_.Labs;
  wd.Workbenches = stores_.Workbenches;
  wd.Scenarios = stores_.Scenarios;
  // The workbench service works on the same scenario service object, so that one has to exist by
  // now.
  wd.ScenarioLifecycle = scenarios_;
  wd.ContentMoves = content_moves_;
  OT_ASSIGN_OR_RETURN(workbenches_, workbench::Service::New(std::move(wd)));

  lab::Dependencies ld;
  ld.Root = root_;
  ld.Labs = stores_.Labs;
  ld.Workbenches = stores_.Workbenches;
  ld.Scenarios = stores_.Scenarios;
  ld.Access = stores_.Access;
  ld.GuestLinks = stores_.GuestLinks;
  ld.Experiments = stores_.Experiments;
  ld.Secrets = secrets_;
  ld.Mirrors = mirrors_;
  ld.HoldExperimentsUnder = [self](const std::string& folder) -> Result<std::function<void()>> {
    auto r = self.lock();
    if (!r) return Fail(Error::From(ErrShuttingDown));
    return r->holdExperimentsUnder(folder);
  };
  ld.Evict = sd.Evict;
  // Only a change of provider keys is passed on, translated to the models type; any other kind of
  // lab change ends here.
  ld.Changed = [self](const lab::Change& change) {
    auto r = self.lock();
    if (!r) return;
    if (const auto* keys = std::get_if<lab::ProviderKeysChanged>(&change)) {
      r->Changed(models::ProviderKeysChanged{keys->Lab});
    }
  };
  // The reconciler is built after the lab service, which it needs in turn. This callback breaks
  // the circle by reading reconciler_ when a sync finishes, so no sync may run before wire has set
  // it.
  ld.PostSync = [self](const Context& ctx, const models::Lab& lab) -> Status {
    auto r = self.lock();
    if (!r) return {};
    // One successful sync of a lab clears its boot failure.
    r->bootRecovered(lab.ID);
    // The boot failure is already cleared by now, so an error from this reconciliation is reported
    // to the sync's caller but does not bring the refusal back.
    return r->reconciler_->Lab(ctx, lab.Slug);
  };
  // Key checks use a client of their own; the validator's deadline bounds each check.
  OT_ASSIGN_OR_RETURN(provider::VendorBases vendor_bases, provider::VendorBasesFrom(env_));
  ld.KeyValidator = std::make_shared<VendorKeys>(
      provider::NewKeyValidator(std::make_shared<provider::StreamClient>(), vendor_bases));
  ld.WorkbenchLifecycle = std::make_shared<workbench::LabWorkbenches>(workbenches_);
  ld.ContentMoves = content_moves_;
  // Reads env_ at each call, so a lookup set by SetEnvLookup after New is the one used. With the
  // registry gone, each name reads as unset.
  ld.Env = [self](std::string_view name) -> std::optional<std::string> {
    auto r = self.lock();
    return r ? r->env_(name) : std::nullopt;
  };
  OT_ASSIGN_OR_RETURN(lab_service_, lab::New(std::move(ld)));

  reconcile::Dependencies rd;
  rd.Root = root_;
  rd.Labs = stores_.Labs;
  rd.Workbenches = stores_.Workbenches;
  rd.Scenarios = stores_.Scenarios;
  rd.Experiments = stores_.Experiments;
  rd.Moves = stores_.Moves;
  rd.ContentMoves = content_moves_;
  rd.ScenarioLifecycle = reconcile::FromScenarioService(scenarios_);
  rd.WorkbenchLifecycle = reconcile::FromWorkbenchService(workbenches_);
  rd.LabLifecycle = reconcile::FromLabService(lab_service_);
  // Answers false once the registry is gone, the same as for a scenario that was never opened.
  rd.Opened = [self](const models::ScenarioID& id) {
    auto r = self.lock();
    return r && r->scenarioOpened(id);
  };
  rd.Changed = sd.Changed;
  OT_ASSIGN_OR_RETURN(reconcile::Service reconciler, reconcile::New(std::move(rd)));
  reconciler_ = std::make_shared<reconcile::Service>(std::move(reconciler));
  // Comes last because the steps of opens and boots run over the services made above.
  wireSteps();
  return {};
}

// ---- wiring ----

void Registry::SetResidency(Residency policy) { residency_ = policy; }

// Needs a registry from New, since lab_service_ is used without a check. Each call builds a new
// users service from the claims setter and identity provider held at this moment, and the lab
// service is switched to it.
void Registry::SetUserStore(std::shared_ptr<users::Store> store) {
  users_ = store;
  user_service_ = std::make_shared<users::Service>(store, secrets_, claims_, identities_);
  lab_service_->SetUserStore(store);
  lab_service_->SetUserService(user_service_);
}

// Works before or after SetUserStore: the stored copy serves the next users service, and an
// existing one is updated in place. The lab service shares that object, so it needs no call of its
// own.
void Registry::SetClaimsSetter(std::shared_ptr<auth::ClaimsSetter> claims) {
  claims_ = claims;
  if (user_service_) user_service_->SetClaimsSetter(std::move(claims));
}

void Registry::SetEnvLookup(labenv::Lookup lookup) { env_ = std::move(lookup); }

// ---- start-up and shutdown ----

Status Registry::Start(const Context& ctx) {
  if (Status env = labenv::Validate(env_); !env.ok()) return Fail(printfmt::Errorf("boot: %w", env.error()));
  logger().Info("boot: environment",
                {{"env", labenv::Environment(env_)}, {"lab_sync_branch", labenv::SyncBranch(env_)}});
  // An unset variable is passed on as an empty string, so this reader cannot tell the two apart.
  auth::ConfigureFromEnv([this](std::string_view name) { return env_(name).value_or(""); });

  std::string token = env_("OT_ADMIN_TOKEN").value_or("");
  if (token.empty()) {
    return Fail(
        Error::New("boot: OT_ADMIN_TOKEN is not set; boot syncs the roster labs and seeds published experiments as the "
                   "operator it names"));
  }
  // The result carries a principal even when nothing was verified, so a missing error alone proves
  // little. A token that yields the anonymous principal passes the first check and is stopped by
  // the tier check after it.
  Authentication who = AuthenticateCaller(ctx, auth::BearerCredential(token), std::nullopt);
  if (who.Err) return Fail(printfmt::Errorf("boot: authenticating OT_ADMIN_TOKEN: %w", *who.Err));
  // A token that resolves to anything but the administrator would make an operator that can
  // do nothing it is started for.
  if (Status admin = auth::RequireTier(who.Principal, auth::TierAdmin); !admin.ok()) {
    return Fail(printfmt::Errorf("boot: authenticating OT_ADMIN_TOKEN: %w", admin.error()));
  }
  // The target is the caller alone, so no lab, workbench or scenario has to be found; at this
  // point none has been recovered yet.
  Result<models::Actor> op = CreateActor(ctx, models::ByToken{who.Principal}, access::CallerOnly{});
  if (!op) return Fail(printfmt::Errorf("boot: creating the operator's Actor: %w", op.error()));
  // Must precede the boot work below, which acts as the operator; before this call OperatorActor
  // answers ErrActorNotBuilt.
  setOperator(*op);

  struct stat st {};
  std::string lab_file = root_ + "/" + std::string(kLabFile);
  // Runs before EnsureRoot and Boot, so neither touches a root that is refused. With root
  // /workspace/labs/a, the file /workspace/labs/a/lab.yaml stops the start, while the parent
  // /workspace/labs passes if it holds no such file itself.
  if (::stat(lab_file.c_str(), &st) == 0) {
    return Fail(printfmt::Errorf(
        "boot: %s is a single lab checkout (it has a lab.yaml); the store root is now a LABS root — point "
        "-runDir/OT_RUNDIR at the parent directory holding your lab checkouts (e.g. -runDir /workspace/labs)",
        root_));
  }
  if (Status made = lab_service_->EnsureRoot(); !made.ok()) return Fail(printfmt::Errorf("boot: %w", made.error()));
  // Stored state is recovered before the roster is applied, so the roster works on settled rows
  // and folders.
  if (Status recovered = reconciler_->Boot(ctx); !recovered.ok()) {
    return Fail(printfmt::Errorf("boot: recovering laboratory state: %w", recovered.error()));
  }
  // Returns a plain list, not a Result, so a roster problem cannot stop the start at this line;
  // planning the boots can.
  std::vector<lab::Lab> roster = applyRoster(ctx);
  Result<std::shared_ptr<LabBoots>> boots = planLabBoots(ctx, roster);
  if (!boots) return Fail(printfmt::Errorf("boot: %w", boots.error()));
  // Boot tasks start only while the registry is not closing: a Close that began during Start
  // must not leave tasks running past its wait.
  {
    std::lock_guard lock(experiment_mu_);
    if (closing_) return Fail(Error::From(ErrShuttingDown));
  }
  startBoots(ctx, std::move(*boots));
  return {};
}

void Registry::Close() {
  std::vector<Entry> live;
  {
    // The flag and the list of residents are taken under one lock, so an admission that checks the
    // flag under this mutex cannot slip between them. The entries are shared pointers and stay
    // valid after the lock is released, which lets StopRun be called without it.
    std::lock_guard lock(experiment_mu_);
    closing_ = true;
    live = residents();
  }
  // A started run follows no caller and may have any number of turns left: it ends at its next
  // turn boundary, so the waits below end and the resting below checkpoints where it stopped.
  for (const Entry& entry : live) entry->experiment->StopRun();
  // Must follow the StopRun calls; the other way round, this would wait for each run to finish all
  // its remaining turns.
  Wait();
  mirrors_->DrainAll();  // before the services the loops reach go
  // Last, because the waits above have to end first: a run still taking turns would go on past its
  // checkpoint.
  restResidents();
}

// Called on its own it leaves closing_ unset, so new work may begin while it waits; only after
// Close has set the flag does its return mean that nothing more will start.
void Registry::Wait() {
  // Boots first (cancelled, then waited out), then the opens and readyings in flight, then the
  // tracked scenario runs.
  awaitBoots();
  opening_->Wait();
  waitScenarioRuns();
  drainExperiments();
  waitBackground();
}

// ---- health ----

Result<RuntimeHealth> Registry::RuntimeHealth(const models::Actor& actor) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  // The namespace is needed: inside the class, the plain name RuntimeHealth finds this method and
  // not the struct.
  registry::RuntimeHealth health;
  health.ExperimentsLive = residentExperimentCount();
  // The limit in force, not the number configured: a RefuseAtLimit with Max 0 is reported as 100.
  health.ExperimentsMax = maxResident();
  return health;
}

Result<lab::MirrorHealthReport> Registry::MirrorHealth(const models::Actor& actor, std::string_view lab_id) const {
  // Checked before the mirrors are asked, so a caller without the tier learns nothing about
  // whether the lab id exists.
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  return mirrors_->MirrorHealth(lab_id);
}

}  // namespace ot::registry
