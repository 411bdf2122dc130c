// The laboratory registry: the composition root of laboratory management and its only door.
// It wires the lab, workbench and scenario services over the store set, starts up as the
// operator, turns every caller and target into an Actor, hands out live objects and row
// listings, authenticates callers and administers API tokens.
//
//   OT_ASSIGN_OR_RETURN(auto reg, registry::Registry::New(root, set, dataset, secrets));
//   reg->SetUserStore(set.Users);                               // start-up wiring
//   OT_RETURN_IF_ERROR(reg->Start(ctx));                        // needs OT_ADMIN_TOKEN
//   registry::Authentication who = reg->AuthenticateCaller(ctx, credential, visitor);
//   OT_ASSIGN_OR_RETURN(models::Actor actor, reg->CreateActor(ctx, models::ByToken{who.Principal},
//                                                             access::ScenarioByID{.ScenarioID = id}));
//   OT_ASSIGN_OR_RETURN(registry::LabObjects live, reg->NewLabObjects(ctx, actor));
//   ...
//   reg->Close();                                               // at shutdown
//
// Ownership and lifetime: one registry per process, held shared. The owner stops the faces that
// call it (REST, MCP, the desktop sidecar) and calls Close before the last reference goes; Close
// waits, without a time limit and with no lock held, until the work it started has settled, then
// puts every resident experiment to rest.
//
// Thread safety: New, the setters (SetResidency, SetUserStore, SetClaimsSetter, SetEnvLookup)
// and Start run during start-up, before concurrent use. Every other operation may be called from
// any number of tasks at once; OnChange may be replaced at any time.
//
// Scenario opening: each scenario is opened once per process in a task of its own (bucket sync,
// reconciliation of its content, registration of its default experiment, its experiments synced
// and reconciled, a published scenario's default experiment readied as the operator). Callers
// wait for the stage they need, each bounded by its own context; the progress listener hears
// stages 1 to 4, or 5 when the open failed and the next one retries.
//
// Lab boots: Start applies the roster (manifest.yaml; without one the public lab "local") and
// starts one boot task per ready lab; CreateActor waits for the boot of the target's lab while
// boots run, and a lab whose boot failed refuses its lab, workbench and scenario targets with
// "lab %s did not boot: %w" until a sync of it succeeds (LabResync is accepted). Close cancels
// the boots and waits for them, then for the opens in flight.
//
// Every task the registry starts catches what its body throws, and no task starts once Close
// has begun. Bucket mirrors are not part of the system yet: the open's bucket sync changes no
// scope and cannot fail.
//
// Trust: targets come from requests, and their `Caller` field is never read: workbenches and
// scenarios are resolved for the principal of the caller that asks. Whatever a caller may not
// see is models::ErrNotFound ("laboratory record not found"). LabBySlug, CreateLab, MoveContent
// and the reconcile operations check no caller: their callers (boot, the routes that already
// checked the actor) decide who may use them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/log/log.h"
#include "base/sync/signal.h"
#include "base/sync/wait_group.h"
#include "core/ostrel/ostrel.h"
#include "data/models/actor.h"
#include "data/models/caller.h"
#include "data/models/errors.h"
#include "data/pg/stores/set.h"
#include "manage/laboratory/access/access.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/labsync/mirror.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labenv/labenv.h"
#include "manage/laboratory/reconcile/reconcile.h"
#include "manage/laboratory/registry/experiment_handle.h"
#include "manage/laboratory/registry/lock_rank.h"
#include "manage/laboratory/runtime/runtime.h"
#include "manage/laboratory/scenario/scenario.h"
#include "manage/laboratory/workbench/workbench.h"
#include "platform/auth/credential.h"
#include "platform/auth/secrets/memory_store.h"
#include "platform/auth/tokens.h"
#include "platform/auth/users/service.h"

namespace ot::registry {

// "the server is shutting down; try again in a moment": admissions once Close has begun.
inline constexpr Sentinel ErrShuttingDown{"the server is shutting down; try again in a moment"};
// The very values of the packages that own them, so that Is works across packages.
inline constexpr const Sentinel& ErrActorNotBuilt = models::ErrActorNotBuilt;
inline constexpr const Sentinel& ErrExperimentLimit = labruntime::ErrExperimentLimit;

// At most this many resident experiments when no policy says otherwise.
inline constexpr int kMaxConcurrentExperiments = 100;

// Residency of live experiments: refuse beyond a limit (Max of 0 or less: 100), or replace the
// one resident experiment (the desktop), putting it to rest with its turns saved.
struct RefuseAtLimit {
  int Max = 0;
};
struct ReplaceResident {};
using Residency = std::variant<RefuseAtLimit, ReplaceResident>;

// Written as {"experiments_live": n, "experiments_max": m}.
struct RuntimeHealth {
  int ExperimentsLive = 0;
  int ExperimentsMax = 0;
  std::string JSON() const;
  bool operator==(const RuntimeHealth&) const = default;
};

// The live objects of an actor; each null when the actor has no record at that level.
struct LabObjects {
  std::shared_ptr<lab::Lab> Lab{};
  std::shared_ptr<workbench::Workbench> Workbench{};
  std::shared_ptr<labscenario::Scenario> Scenario{};
  LabExperimentPtr Experiment{};
};

// What an operation has just created, for UpdateActor.
struct CreatedScenario {
  std::optional<labscenario::Scenario> Scenario{};
};
struct CreatedExperiment {
  LabExperimentPtr Experiment{};
  std::optional<labscenario::Scenario> Scenario{};
};
using Created = std::variant<std::monostate, CreatedScenario, CreatedExperiment>;

// What AuthenticateCaller vouches for: always a principal (the anonymous one when nothing was
// verified), and an error only when the session check was unavailable (auth::ErrUnavailable),
// the credential was of no known case, or the signed-in user's rows could not be ensured.
struct Authentication {
  auth::Principal Principal{};
  std::optional<Error> Err{};
};

// ---- scenario opening and lab boots ----
// The stage of a scenario's open, as the progress listener hears it.
using OpenProgress = int;
inline constexpr OpenProgress OpenNotInProgress = 0;       // never opened, arrived or failed
inline constexpr OpenProgress OpenSyncingContent = 1;      // syncing and reconciling the folder
inline constexpr OpenProgress OpenSyncingExperiments = 2;  // registering and reconciling experiments
inline constexpr OpenProgress OpenReadying = 3;            // readying a published default experiment
inline constexpr OpenProgress OpenArrived = 4;
inline constexpr OpenProgress OpenFailed = 5;  // the next open retries
inline bool OpenFinished(OpenProgress p) { return p == OpenArrived || p == OpenFailed; }

// What a caller of an open waits for: the content stage, or the whole open.
enum class OpenStage { kContent, kExperiments };

// Where an open starts: the id alone (the open reads the rows), or rows the caller resolved.
struct OpenByID {
  models::ScenarioID ID{};
};
struct OpenRows {
  models::ResolvedScenario Rows{};
};
using ScenarioToOpen = std::variant<std::monostate, OpenByID, OpenRows>;

// The steps of an open and of a lab boot that reach other services. Each is wired to the real
// service by New; tests replace single steps with fakes (SetOpenSteps, SetBootSteps) before Start.
struct OpenSteps {
  // The scenario folder's place in its lab's bucket mirror (and a sync when a mirror runs).
  std::function<Status(const Context&, const labscenario::ContentChange&)> SyncScenario;
  // The scenario's rows reconciled with its folder, in that scope.
  std::function<Status(const Context&, const models::ResolvedScenario&, const reconcile::ScenarioScope&)> Reconcile;
  // The scenario's default experiment registered (none is no error).
  std::function<Status(const Context&, const models::ScenarioID&)> RegisterExperiment;
  // A published scenario's default experiment made fit to serve, as the operator; never fails.
  std::function<void(const Context&, const models::ScenarioID&)> Ready;
};
struct BootSteps {
  // The roster lab's folder synced as the operator.
  std::function<Status(const Context&, lab::Lab&, const models::Actor&)> SyncLab;
  // The lab's reserved workbenches ("dev", "published") provisioned.
  std::function<Status(const Context&, const models::LabID&)> EnsureReservedWorkbenches;
};

// Who needs an acquisition, when known, and whether it waits for a replacement's run.
struct AcquireFor {
  // The actor whose operation needs the experiment, with its scenario's permissions: a reseed it
  // causes runs within its tier, and without write on the scenario a Serve that needs a run
  // answers ErrExperimentNotReady instead of reseeding. Unknown: the operator reseeds unclamped.
  std::optional<models::Actor> Cause{};
  // False: return once a replacement has started, without waiting for its run.
  bool AwaitReplacement = true;
};

class Registry : public std::enable_shared_from_this<Registry> {
 public:
  // An empty root means "ostrel-root"; "registry: no secret store" without secrets; otherwise
  // the first error of a service's construction, unchanged.
  static Result<std::shared_ptr<Registry>> New(std::string root, stores::Set set, ostrel::DatasetBackend dataset,
                                               std::shared_ptr<secrets::MemoryStore> secrets);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // ---- start-up wiring ----
  void SetResidency(Residency policy);
  // Builds the users service over the store and hands both to the lab service.
  void SetUserStore(std::shared_ptr<users::Store> store);
  void SetClaimsSetter(std::shared_ptr<auth::ClaimsSetter> claims);
  // Where Start reads OT_ENV, OT_ADMIN_TOKEN and the other deployment variables; the process
  // environment by default. Tests and the desktop hand their own, so nothing calls setenv once
  // threads run.
  void SetEnvLookup(labenv::Lookup lookup);
  // The single change listener; replaces the previous one. Called with no registry lock held.
  void OnChange(std::function<void(const models::Change&)> listener);

  // Checks the environment, authenticates OT_ADMIN_TOKEN as the administrator and builds the
  // operator, refuses a labs root that is a single lab checkout, creates the labs root and runs
  // boot recovery. Each failure carries "boot: ". ErrShuttingDown when Close began meanwhile.
  Status Start(const Context& ctx);
  // Marks the registry closing, waits for the work in flight (Wait) and puts every resident
  // experiment to rest. Never fails; safe after a failed or missing Start.
  void Close();
  // The waiting half of Close, without marking it closing or dropping residents.
  void Wait();

  const std::string& Root() const { return root_; }
  const std::string& ContentRoot() const { return root_; }
  // Administrators only ("authentication required", "insufficient tier").
  Result<registry::RuntimeHealth> RuntimeHealth(const models::Actor& actor) const;
  Result<lab::MirrorHealthReport> MirrorHealth(const models::Actor& actor, std::string_view lab_id) const;

  // ---- actors ----
  // The only builder of actors. Fails with "laboratory: nil or unknown caller %T", "laboratory:
  // nil or unknown target %T", ErrActorNotBuilt for a ByActor caller holding an unbuilt actor,
  // models::ErrNotFound for anything the caller may not see, and the resolutions' own errors.
  Result<models::Actor> CreateActor(const Context& ctx, const models::Caller& caller, const access::Target& target);
  // Re-points an actor at what an operation just created; never fails.
  models::Actor UpdateActor(const models::Actor& actor, const Created& created) const;
  // A fresh actor for the target as the operator; ErrActorNotBuilt before Start built it.
  Result<models::Actor> OperatorActor(const Context& ctx, const access::Target& target);

  // ---- live objects and listings ----
  Result<LabObjects> NewLabObjects(const Context& ctx, const models::Actor& actor);
  // The scenarios the actor's principal may read whose content is there, in the store's order.
  Result<std::vector<labscenario::Scenario>> ListRowScenarios(const Context& ctx, const models::Actor& actor);
  Result<std::pair<std::vector<workbench::Workbench>, std::map<models::WorkbenchID, models::Permissions>>>
  ListRowWorkbenches(const Context& ctx, const models::Actor& actor) const;
  Result<std::pair<lab::Lab, lab::Settings>> ProvisionLab(const Context& ctx, const models::Actor& actor,
                                                          const lab::CreateSpec& spec) const;
  Result<lab::Lab> LabBySlug(const Context& ctx, const models::Slug& slug) const;
  Result<lab::Lab> CreateLab(const Context& ctx, const models::CreateLabParams& params) const;
  // Administrators only.
  Result<std::vector<lab::Lab>> Labs(const Context& ctx, const models::Actor& actor) const;
  Status DeleteLab(const Context& ctx, const models::Actor& actor, const models::LabID& id) const;
  Status MoveContent(const Context& ctx, const lab::ContentTarget& target, const models::Slug& slug) const;
  Status ReconcileContentMoves(const Context& ctx) const;
  Status ReconcileRowContent(const Context& ctx, const models::Slug& lab) const;

  // ---- authentication and tokens ----
  Authentication AuthenticateCaller(const Context& ctx, const auth::Credential& credential,
                                    const std::optional<auth::Visitor>& visitor);
  // Administrators only; checked before any store is touched.
  Result<std::string> CreateToken(const Context& ctx, const models::Actor& actor, std::string_view user_id,
                                  std::string_view tier, std::string_view label) const;
  Result<std::vector<auth::TokenMeta>> ListTokens(const Context& ctx, const models::Actor& actor,
                                                  std::string_view user_id) const;
  Status RevokeToken(const Context& ctx, const models::Actor& actor, std::string_view token_id) const;
  Result<std::string> MintSession(const Context& ctx, const auth::Credential& id_token) const;
  Status EndSession(const Context& ctx, const auth::Credential& cookie) const;

  // ---- residency and acquisition ----
  // The table of lab experiments (one canonical object per experiment id, only slug "default"),
  // admission under the residency policy, acquisition of a run, refresh, evict, hibernate,
  // delete and the change relay. Every operation here may wait on a lab experiment; none holds a
  // registry mutex while it waits, nor while it calls the change listener. Locks, outermost
  // first: a registered experiment's `load`, `switching`, `experimentMu`, then the lab
  // experiment's `files` and `mu`; `openMu`, the listener's mutex, the run tracker's, the boot
  // record's and the mirror manager's are leaves, taken under any of these and never around
  // another; two `load` locks are never held together (lock_rank.h checks this in debug and
  // sanitizer builds). Once Close has begun, admission, acquisition and refresh fail with
  // ErrShuttingDown; lookups still succeed.
  //
  // Reseeds the experiment from its scenario and runs its default turns (clamped to the actor's
  // tier) in the background; needs write on the scenario ("experiment %s: %w" over
  // models::ErrReadOnly), ErrRunInProgress while it runs. The canonical lab experiment.
  Result<LabExperimentPtr> RefreshExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp);
  // Needs write. Without a checkpoint the experiment is reseeded (true); otherwise its resident
  // run is dropped without saving and "reset" is told (false): the next use loads the checkpoint.
  Result<bool> EvictExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp);
  // Needs write: checkpoints the run and puts it to rest.
  Result<ostrel::PersistOutcome> HibernateExperiment(const models::Actor& a, const LabExperimentPtr& exp);
  // Needs write: files and row; the entry goes only when the delete succeeded.
  Status DeleteExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp);
  // The ids of the one resident experiment when exactly one is resident.
  struct ActiveIDs {
    models::ScenarioID ScenarioID{};
    models::ExperimentID ExperimentID{};
    bool ok = false;
  };
  ActiveIDs ActiveExperiment() const;
  // Delivers the change to the listener, on the caller's task; dropped without one.
  void Changed(const models::Change& change);

  // What an acquisition needs: a lab experiment that can answer reads (a dataset is enough), or
  // one with a live run.
  enum class Need { kToServe, kToRun };
  // How a refresh starts: reseed from the scenario, or run what a just-finished seeding left.
  enum class RefreshStart { kReseed, kAsSeeded };

  // The canonical lab experiment for `exp`'s id: the first one registered.
  LabExperimentPtr registerExperiment(LabExperimentPtr exp);
  Result<LabExperimentPtr> experimentForRow(const Context& ctx, const models::ResolvedExperiment& row);
  // Registered or stored, without residency; only the slug "default" is found.
  Result<LabExperimentPtr> experimentByID(const Context& ctx, const models::ScenarioID& scenario,
                                          const models::ExperimentID& id);
  // Null with no error when the scenario has no "default" experiment.
  Result<LabExperimentPtr> scenarioExperiment(const Context& ctx, const models::ScenarioID& scenario);
  // Admits the id under the policy, then calls `build`, which makes it resident. Under
  // ReplaceResident the other residents are put to rest first: their runs in progress and last
  // refresh checkpoints are waited for and their unsaved turns saved; when one cannot be saved
  // it stays resident and the admission fails with that error.
  Status admitExperiment(const models::ExperimentID& id, const std::function<Status()>& build);
  // Makes the experiment ready for `need`: resident, loaded from its newest checkpoint, served
  // from its dataset, or reseeded as the operator when nothing loadable is left (then it waits
  // for the replacement's run, or for `ctx` to end, which returns its error while the
  // replacement goes on).
  Result<LabExperimentPtr> acquire(const Context& ctx, const models::ScenarioID& scenario,
                                   const models::ExperimentID& id, Need need, const AcquireFor& how = {});
  Result<LabExperimentPtr> acquireExperiment(const Context& ctx, const models::ScenarioID& scenario,
                                             const models::ExperimentID& id, const AcquireFor& how = {}) {
    return acquire(ctx, scenario, id, Need::kToServe, how);
  }
  // The actor needs read on the scenario (the public operations check write first).
  Result<LabExperimentPtr> refreshExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp,
                                             RefreshStart start);
  // The Evict callback of the scenario and lab services: waits for the last refresh's
  // checkpoint and the run in progress, then drops the run without saving.
  void discardExperiment(const models::ExperimentID& id);
  void evictExperiment(const models::ExperimentID& id, labexperiment::Drop how);
  // Waits out acquisitions in flight, then the runs of resident experiments.
  void drainExperiments();
  int residentExperimentCount() const;
  int maxResident() const;
  // ---- scenario opening and lab boots ----
  // The single progress listener; replaces the previous one. Called with no registry lock held,
  // on the open's task, from several tasks at once.
  void OnOpenProgress(std::function<void(const models::ScenarioID&, OpenProgress)> listener);
  // 1, 2 or 3 while an open of the scenario runs, else OpenNotInProgress.
  OpenProgress OpenProgressOf(const models::ScenarioID& id) const;
  // Opens the scenario once per process (again when rows name another folder) in a task of its
  // own and waits for `stage` or the context's end. The scenario row read again after the wait
  // when opened from rows; nothing when the open had already passed `stage`, when the context
  // ended, or when asked inside the same scenario's own open.
  std::optional<models::Scenario> openScenario(const Context& ctx, const ScenarioToOpen& source, OpenStage stage);
  // The scenario service's AwaitExperiments and SyncContent.
  void awaitExperiments(const Context& ctx, const models::ScenarioID& id);
  void syncScenarioContent(const Context& ctx, const labscenario::ContentChange& change);
  // Whether an open of the scenario exists and has passed its content stage.
  bool scenarioOpened(const models::ScenarioID& id) const;
  void setOperator(const models::Actor& op);
  // The scenario, workbench and ready lab rows; permissions all false.
  Result<models::ResolvedScenario> scenarioRows(const Context& ctx, const models::ScenarioID& id) const;
  Result<std::string> scenarioFolder(const models::ResolvedScenario& rows) const;
  // The boot failure of a planned lab ("lab %s did not boot: %w"); none for a lab booted
  // cleanly, still booting, synced since, or created after Start.
  std::optional<Error> bootFailure(const models::LabID& lab) const;
  // For tests, before Start: replace steps of opens and boots (unset members keep the real ones).
  void SetOpenSteps(OpenSteps steps);
  void SetBootSteps(BootSteps steps);

  // The same operations over the narrow handle, for tests with fake lab experiments.
  HandlePtr registerHandle(HandlePtr exp);
  Result<HandlePtr> acquireHandle(const Context& ctx, const models::ScenarioID& scenario,
                                  const models::ExperimentID& id, Need need, const AcquireFor& how);
  Result<std::shared_ptr<sync::Signal>> refreshHandle(const Context& ctx, const models::Actor& a, const HandlePtr& exp,
                                                      RefreshStart start);
  // RefreshExperiment's checks (write on the scenario) before refreshHandle.
  Result<std::shared_ptr<sync::Signal>> refreshAsCaller(const Context& ctx, const models::Actor& a,
                                                        const HandlePtr& exp);
  Result<bool> evictHandle(const Context& ctx, const models::Actor& a, const HandlePtr& exp);
  Result<ostrel::PersistOutcome> hibernateHandle(const models::Actor& a, const HandlePtr& exp);
  Status deleteHandle(const Context& ctx, const models::Actor& a, const HandlePtr& exp);
  // Starts `task` in the background unless Close has begun (ErrShuttingDown); Close waits for
  // it. An exception escaping it is logged under `name`.
  Status startTask(std::string_view name, std::function<void()> task);

  // ---- procedures' registry side and settings ----
  // Run tracking (run_tracking.cpp). TrackScenarioRun counts one run of the scenario in flight
  // and returns its release, which must be called exactly once (a second call does nothing).
  // DrainScenarioRuns returns once no run of the scenario is in flight, runs tracked while it
  // waits included. Close waits for every tracked run.
  std::function<void()> TrackScenarioRun(const models::ScenarioID& id);
  void DrainScenarioRuns(const models::ScenarioID& id);

  // Copy and publish (copy_publish.cpp). The destination's Caller is never read: it is resolved
  // for the actor's principal. Errors: models::ErrNotFound, models::ErrReadOnly, "laboratory:
  // nil or unknown copy destination %T", "published workbench not found", the deployment's own,
  // "published, but removing the source failed: %w" and "published, but resolving the published
  // scenario failed: %w" (the copy exists then). Publishing needs a member of the lab.
  Result<labscenario::Scenario> CopyScenario(const Context& ctx, const models::Actor& a,
                                             const access::WorkbenchResolution& destination);
  Result<labscenario::Scenario> PublishScenario(const Context& ctx, const models::Actor& a);

  // The bucket mirror's path lock (mirror_access.cpp): the mirror asks before it reads or writes
  // a local folder. With ok it does the work and then calls the release exactly once; without
  // ok it skips the folder for this pass. A folder outside every registered experiment's folder
  // is always granted.
  class MirrorPaths {
   public:
    explicit MirrorPaths(std::weak_ptr<Registry> registry) : registry_(std::move(registry)) {}
    std::pair<std::function<void()>, bool> ReadAccess(const std::string& dir) const;
    std::pair<std::function<void()>, bool> WriteAccess(const std::string& dir) const;

   private:
    std::weak_ptr<Registry> registry_;
  };
  MirrorPaths Mirror() { return MirrorPaths(weak_from_this()); }
  // The same lock as lab sync's mirrors ask it.
  std::shared_ptr<const labsync::PathLock> mirrorPathLock();
  // The registered experiment whose folder is `dir` or holds it; null when none does.
  LabExperimentPtr experimentOwning(const std::string& dir) const;
  // The file locks of every registered experiment whose folder lies inside `folder`, for a
  // reset that removes it: one release for all, or an error (nothing held) while one is busy.
  Result<std::function<void()>> holdExperimentsUnder(const std::string& folder) const;

  // The dataset file of every readable scenario's default experiment (datasets.cpp), in the
  // store's order; "experiment %s: %w" fails the whole listing when a folder cannot be read.
  struct DatasetFile {
    std::string Path;
    std::filesystem::file_time_type Modified{};
  };
  struct ScenarioDataset {
    labscenario::Scenario Scenario;
    models::ExperimentID ExperimentID;
    DatasetFile File;
  };
  Result<std::vector<ScenarioDataset>> ListDatasets(const Context& ctx, const models::Actor& a);

  // Settings and administration (settings.cpp). SetClaimsSetter and SetIdentityProvider come
  // before SetUserStore: an identity provider set later reaches the users service only when
  // SetUserStore runs again. The forwarders presuppose SetUserStore.
  void SetIdentityProvider(std::shared_ptr<users::IdentityProvider> identities);
  std::shared_ptr<users::Service> UserService() const { return user_service_; }
  Result<lab::UnifiedSettings> SettingsFor(const Context& ctx, const models::Actor& a) const;
  Result<users::UserSettings> UserSettings(const models::Actor& a) const;
  Result<users::UserSettings> UpdateUserSettings(const models::Actor& a, const users::UserSettingsPatch& patch) const;
  Result<std::vector<users::UserRecord>> AdminUsers(const Context& ctx, const models::Actor& a) const;
  Status SetUserTier(const Context& ctx, const models::Actor& a, std::string_view user_id,
                     std::string_view tier) const;
  // Administrators only. Removes the user: sessions and tokens end first, then the token rows,
  // the personal workbenches with their scenarios and experiments, and the record go in one
  // transaction (a refusal leaves every row), and the identity when an identity platform is
  // configured; then those experiments leave memory and the workbenches' folders are removed.
  Status DeleteUser(const Context& ctx, const models::Actor& a, std::string_view user_id);
  // Administrators only. Reseeds the experiment of every published scenario; every failure is
  // recorded and the rest go on, joined into one error at the end.
  Status ResetPublishedExperiments(const Context& ctx, const models::Actor& a);
  // Administrators only. Deletes the dev scenarios deployed at least max_age ago; failures of
  // single scenarios are logged, never returned.
  Result<int> CleanupDevWorkbench(const Context& ctx, const models::Actor& a, std::chrono::nanoseconds max_age);

  // The scenario with that id as the principal may see it, opened at its content stage.
  Result<labscenario::Scenario> resolveScenarioByID(const Context& ctx, const models::ScenarioID& id,
                                                    const auth::Principal& principal);

  // For tests: called with each folder ListRowScenarios scans.
  void SetScanHook(std::function<void(const std::string&)> hook) { scan_hook_ = std::move(hook); }
  // For tests: called with the scenario id each time a caller starts waiting for an open.
  void SetOpenWaitHook(std::function<void(const models::ScenarioID&)> hook) { open_wait_hook_ = std::move(hook); }
  // For tests: the logger the registry writes to (the process logger by default).
  void SetLogger(log::Logger* logger) { logger_ = logger; }

 private:
  // ---- residency and acquisition ----
  // One per experiment id, held shared so that a task waiting on `load` keeps it alive when the
  // entry is erased meanwhile.
  struct Registered {
    HandlePtr experiment;
    lockrank::Mutex<lockrank::kLoad> load;    // an acquisition, a gated refresh or a discard
    std::shared_ptr<sync::Signal> persisted;  // the last refresh's run checkpointed; experimentMu
  };
  using Entry = std::shared_ptr<Registered>;
  Entry entryOf(const models::ExperimentID& id) const;
  HandlePtr handleOf(const LabExperimentPtr& exp);
  Status admit(const models::ExperimentID& id, std::vector<Entry>& drop);  // experimentMu held
  Status dropOthers(const models::ExperimentID& id, const std::vector<Entry>& others);
  bool replacesResident() const;
  // admitExperiment with `switching` held by the caller under ReplaceResident.
  Status admitHeld(const models::ExperimentID& id, const std::function<Status()>& build);
  Result<HandlePtr> handleForRow(const Context& ctx, const models::ResolvedExperiment& row);
  Result<HandlePtr> handleByID(const Context& ctx, const models::ScenarioID& scenario, const models::ExperimentID& id);
  labexperiment::LabExperiment::Acquirer acquirerFor(const models::ResolvedExperiment& record);
  // Waits until the scenario's experiments are synced by its open (skipped inside that open).
  Status awaitOpenedExperiments(const Context& ctx, const models::ScenarioID& scenario);
  Result<std::shared_ptr<sync::Signal>> loadExperiment(const Context& ctx, const Entry& entry, Need need,
                                                       const AcquireFor& how);
  // The admission's or the load's outcome, and whether a failed load calls for a replacement.
  struct CheckpointLoad {
    Status status;
    bool replace = false;
  };
  CheckpointLoad loadCheckpoint(const Context& ctx, const HandlePtr& exp, const std::string& checkpoint);
  Result<std::shared_ptr<sync::Signal>> replaceExperiment(const Context& ctx, const HandlePtr& exp,
                                                          const std::string& why, const AcquireFor& how);
  Result<std::shared_ptr<sync::Signal>> refreshGated(const Context& ctx, const models::Actor& a, const HandlePtr& exp,
                                                     RefreshStart start, int64_t turn_limit);
  // Deletes files and row; on success the entry goes.
  Status deleteCanonical(const Context& ctx, const HandlePtr& canonical);
  Status authorizeExperiment(const models::Actor& a, const HandlePtr& exp, bool write) const;
  // Waits for the background tasks; then every resident run is put to rest.
  void waitBackground();
  void restResidents();
  void endTask();
  std::vector<Entry> residents() const;  // experimentMu held by the caller

  struct Resolved;  // the objects of one target, before the actor is made

  Registry(std::string root, stores::Set set, ostrel::DatasetBackend dataset,
           std::shared_ptr<secrets::MemoryStore> secrets);
  Status wire();
  log::Logger& logger() const;
  Status deleteExperiment(const Context& ctx, const LabExperimentPtr& exp);

  Result<Resolved> resolveTarget(const Context& ctx, const models::Caller& caller, const auth::Principal& principal,
                                 const access::Target& target);
  Result<Resolved> workbenchObjects(const Context& ctx, const access::WorkbenchResolution& resolution) const;
  Result<Resolved> scenarioObjects(const Context& ctx, const models::Caller& caller, const auth::Principal& principal,
                                   const access::Target& target) const;
  Result<models::ResolvedScenario> scenarioRow(const Context& ctx, const models::Caller& caller,
                                               const auth::Principal& principal, const access::Target& target) const;
  Result<Resolved> experimentObjects(const Context& ctx, const models::Caller& caller, const auth::Principal& principal,
                                     const access::Target& scenario, const std::optional<models::ExperimentID>& fixed);
  Result<Resolved> storedObjects(const Context& ctx, const models::Caller& caller, const auth::Principal& principal,
                                 const models::WorkflowScope& scope);
  models::Actor withProviderKey(const models::Actor& actor) const;
  // The scenario at its content stage: the fresh row on its first open in this process.
  labscenario::Scenario openAtContentStage(const Context& ctx, const models::ResolvedScenario& resolved);
  Status ensureRowPrincipal(const Context& ctx, const auth::Principal& principal) const;

  // ---- procedures' registry side and settings ----
  // The runs in flight per scenario; an entry goes when its count returns to zero.
  struct ScenarioRuns {
    std::mutex mu;
    std::condition_variable changed;  // notified whenever a count falls
    std::map<std::string, int> in_flight;
    int total = 0;
  };
  void waitScenarioRuns();
  ScenarioRuns runs_;
  std::shared_ptr<users::IdentityProvider> identities_;

  // Set once by New.
  std::string root_;
  stores::Set stores_;
  ostrel::DatasetBackend dataset_;
  std::shared_ptr<secrets::MemoryStore> secrets_;
  std::shared_ptr<access::Service> access_;
  std::shared_ptr<contentmove::Service> content_moves_;
  std::shared_ptr<labscenario::Service> scenarios_;
  std::shared_ptr<workbench::Service> workbenches_;
  std::shared_ptr<labsync::MirrorManager> mirrors_;
  std::shared_ptr<lab::Service> lab_service_;
  std::shared_ptr<reconcile::Service> reconciler_;

  // Start-up wiring.
  std::optional<Residency> residency_;
  std::shared_ptr<users::Store> users_;
  std::shared_ptr<users::Service> user_service_;
  std::shared_ptr<auth::ClaimsSetter> claims_;
  labenv::Lookup env_ = labenv::ProcessLookup;
  std::function<void(const std::string&)> scan_hook_;
  std::function<void(const models::ScenarioID&)> open_wait_hook_;
  log::Logger* logger_ = nullptr;

  // guards experiments_, every entry's persisted, closing_ and background_
  mutable lockrank::Mutex<lockrank::kExperimentMu> experiment_mu_;
  std::map<std::string, Entry> experiments_;
  bool closing_ = false;
  int background_ = 0;  // tasks started by startTask and not ended
  std::condition_variable_any background_done_;
  lockrank::Mutex<lockrank::kSwitching> switching_;  // one whole admission under ReplaceResident
  // The change listener behind a leaf mutex: a lab experiment tells changes while it holds its
  // own locks, which rank below experimentMu.
  mutable lockrank::Mutex<lockrank::kLeaf> listener_mu_;
  std::function<void(const models::Change&)> change_listener_;

  // ---- scenario opening and lab boots ----
  struct ScenarioOpen;
  struct LabBoots;
  // Starts `body` on a task of its own counted in `group`, unless the registry is closing
  // (false). Whatever the body throws is caught and logged as `what`.
  bool startTask(const std::shared_ptr<sync::WaitGroup>& group, std::string_view what,
                 std::function<void(Registry&)> body);
  void runOpen(const Context& work, const models::ScenarioID& id, const std::shared_ptr<ScenarioOpen>& open,
               std::optional<models::ResolvedScenario> rows);
  bool openSteps(const Context& work, const models::ScenarioID& id, const std::shared_ptr<ScenarioOpen>& open,
                 std::optional<models::ResolvedScenario> rows);
  void forgetOpen(const models::ScenarioID& id, const std::shared_ptr<ScenarioOpen>& open);
  void reportOpen(const models::ScenarioID& id, const std::shared_ptr<ScenarioOpen>& open, OpenProgress progress);
  void readyOpenedPublished(const Context& ctx, const models::ScenarioID& id);
  void readyPublishedScenario(const Context& ctx, labscenario::Scenario& live, const models::Actor& op);
  std::optional<Error> publishedProblem(const Context& ctx, const LabExperimentPtr& exp);
  Status refreshPublished(const Context& ctx, const models::Actor& op, const LabExperimentPtr& exp, bool reseed);
  std::vector<lab::Lab> applyRoster(const Context& ctx);
  Result<lab::Lab> applyRosterLab(const Context& ctx, const lab::RosterLab& entry);
  Result<std::shared_ptr<LabBoots>> planLabBoots(const Context& ctx, const std::vector<lab::Lab>& roster);
  void bootLab(const Context& ctx, const models::Actor& op, const models::LabID& id);
  Status ensureReservedWorkbenches(const Context& ctx, const models::LabID& id);
  void startBoots(const Context& ctx, std::shared_ptr<LabBoots> boots);
  void awaitBoots();
  // CreateActor's wait for the boot of the target's lab while boots run.
  Status awaitTargetLab(const Context& ctx, const auth::Principal& principal, const access::Target& target);
  Result<models::LabID> targetLabID(const Context& ctx, const auth::Principal& principal,
                                    const access::Target& target) const;

  // The real steps of opens and boots, over the services New built.
  void wireSteps();
  std::shared_ptr<LabBoots> plannedBoots() const;
  // Clears a planned lab's boot failure after a successful sync.
  void bootRecovered(const models::LabID& lab);

  OpenSteps open_steps_;
  BootSteps boot_steps_;
  // Open and readying tasks; Wait waits them out.
  std::shared_ptr<sync::WaitGroup> opening_ = std::make_shared<sync::WaitGroup>();
  // Set by Start before the first boot task starts; never replaced.
  std::shared_ptr<LabBoots> boot_;

  // A leaf: held only for map and field access, never while another lock is taken.
  mutable lockrank::Mutex<lockrank::kLeaf> open_mu_;  // guards opened_, every open's fields, operator_, open_listener_
  std::map<std::string, std::shared_ptr<ScenarioOpen>> opened_;
  models::Actor operator_;
  std::function<void(const models::ScenarioID&, OpenProgress)> open_listener_;
};

}  // namespace ot::registry
