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
// Stand-ins until their own parts are built: lab boots and roster application (Start plans no
// boots, so no actor waits), experiment acquisition (an experiment is served as it was looked
// up), and scenario opening, which is one direct reconciliation of the scenario per process.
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
#include "core/ostrel/ostrel.h"
#include "data/models/actor.h"
#include "data/models/caller.h"
#include "data/models/errors.h"
#include "data/pg/stores/set.h"
#include "manage/laboratory/access/access.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labenv/labenv.h"
#include "manage/laboratory/reconcile/reconcile.h"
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
// one resident experiment (the desktop).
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

using LabExperimentPtr = std::shared_ptr<labexperiment::LabExperiment>;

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

  // ---- experiments (the table the scenario service and actors use) ----
  LabExperimentPtr registerExperiment(LabExperimentPtr exp);
  Result<LabExperimentPtr> experimentForRow(const Context& ctx, const models::ResolvedExperiment& row);
  Result<LabExperimentPtr> experimentByID(const Context& ctx, const models::ScenarioID& scenario,
                                          const models::ExperimentID& id);
  // Null with no error when the scenario has no "default" experiment.
  Result<LabExperimentPtr> scenarioExperiment(const Context& ctx, const models::ScenarioID& scenario);
  Status admitExperiment(const models::ExperimentID& id, const std::function<Status()>& build);
  // Whether the scenario was opened in this process.
  bool scenarioOpened(const models::ScenarioID& id) const;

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
  // The registered experiment whose folder is `dir` or holds it; null when none does.
  LabExperimentPtr experimentOwning(const std::string& dir) const;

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
  // Administrators only. Reseeds the experiment of every published scenario; every failure is
  // recorded and the rest go on, joined into one error at the end.
  Status ResetPublishedExperiments(const Context& ctx, const models::Actor& a);
  // Administrators only. Deletes the dev scenarios deployed at least max_age ago; failures of
  // single scenarios are logged, never returned.
  Result<int> CleanupDevWorkbench(const Context& ctx, const models::Actor& a, std::chrono::nanoseconds max_age);

  // The scenario with that id as the principal may see it, opened at its content stage.
  Result<labscenario::Scenario> resolveScenarioByID(const Context& ctx, const models::ScenarioID& id,
                                                    const auth::Principal& principal);
  // Until residency is built beside acquisition: deleting and reseeding a lab experiment for an
  // actor. Both need write on the scenario ("experiment %s: %w" over models::ErrReadOnly).
  // RefreshExperiment reseeds and starts the scenario's default number of turns in the
  // background; a running experiment gives "experiment %s is running: %w".
  Status DeleteExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp);
  Result<LabExperimentPtr> RefreshExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp);

  // For tests: called with each folder ListRowScenarios scans.
  void SetScanHook(std::function<void(const std::string&)> hook) { scan_hook_ = std::move(hook); }
  // For tests: the logger the registry writes to (the process logger by default).
  void SetLogger(log::Logger* logger) { logger_ = logger; }

 private:
  struct Registered {
    LabExperimentPtr experiment;
    std::shared_ptr<std::mutex> load;  // held while an acquire loads the experiment
  };
  struct Resolved;  // the objects of one target, before the actor is made

  Registry(std::string root, stores::Set set, ostrel::DatasetBackend dataset,
           std::shared_ptr<secrets::MemoryStore> secrets);
  Status wire();
  log::Logger& logger() const;
  void changed(const models::Change& change);
  void evict(const models::ExperimentID& id);
  Status deleteExperiment(const Context& ctx, const LabExperimentPtr& exp);
  std::vector<LabExperimentPtr> residents();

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
  std::shared_ptr<lab::MirrorManager> mirrors_;
  std::shared_ptr<lab::Service> lab_service_;
  std::shared_ptr<reconcile::Service> reconciler_;

  // Start-up wiring.
  std::optional<Residency> residency_;
  std::shared_ptr<users::Store> users_;
  std::shared_ptr<users::Service> user_service_;
  std::shared_ptr<auth::ClaimsSetter> claims_;
  labenv::Lookup env_ = labenv::ProcessLookup;
  std::function<void(const std::string&)> scan_hook_;
  log::Logger* logger_ = nullptr;

  mutable std::mutex experiment_mu_;  // guards experiments_, closing_, change_listener_
  std::map<std::string, Registered> experiments_;
  bool closing_ = false;
  std::function<void(const models::Change&)> change_listener_;
  std::mutex switching_;  // one whole admission under ReplaceResident

  mutable std::mutex open_mu_;  // guards opened_ and operator_
  std::set<std::string> opened_;
  models::Actor operator_;
};

}  // namespace ot::registry
