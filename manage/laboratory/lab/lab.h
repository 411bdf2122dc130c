// The lab service: the one object through which the laboratory reads and manages labs. It
// turns lab rows into lab objects, applies the roster, provisions, deletes, recovers and moves
// labs, serves lab and user settings, provider keys and lab credentials, and guest links.
//
//   OT_ASSIGN_OR_RETURN(std::shared_ptr<lab::Service> labs, lab::New(std::move(deps)));
//   OT_ASSIGN_OR_RETURN(lab::Lab acme, labs->LabBySlug(ctx, *models::ParseSlug("acme")));
//   OT_ASSIGN_OR_RETURN(lab::Settings s, acme.Settings(actor));          // members only
//   OT_ASSIGN_OR_RETURN(s, acme.UpdateSettings(ctx, actor, {.Name = "Acme Research"}));
//   models::ActorKeys keys = labs->ProviderKeysFor(actor);               // when building an actor
//
// Every lab operation begins with one of two access checks: RequireMember (admins, and callers
// whose root domain is the lab's) or RequireReader (members, and anyone on a public lab). A
// caller who may not see a lab is told ErrLabNotFound; one who may only read it ErrLabReadOnly.
// Changing operations first require a signed-in caller ("authentication required" for an
// anonymous one). Only administrators choose where a lab's content goes (its git remote and its
// bucket), since the lab's token and bucket key are sent there.
//
// Lab credentials never leave the service through lab objects: they offer setting keys and
// tokens and reading their hints, never their values; key use goes through ProviderKeysFor and
// the service's own sync path.
//
// Thread safety: the service is shared by every request task and has no lock of its own; the
// stores, the secret store and the mirror manager guard themselves. The setters are for wiring,
// before requests run. A lab object guards its record, so it may be shared between tasks; it
// keeps its service alive.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/log/log.h"
#include "data/models/actor.h"
#include "data/models/records.h"
#include "data/pg/stores/access_store.h"
#include "data/pg/stores/experiment_store.h"
#include "data/pg/stores/guest_link_store.h"
#include "data/pg/stores/lab_store.h"
#include "data/pg/stores/scenario_store.h"
#include "data/pg/stores/workbench_store.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/lab/collaborators.h"
#include "manage/laboratory/lab/views.h"
#include "manage/laboratory/labenv/labenv.h"
#include "manage/laboratory/layout/layout.h"
#include "manage/laboratory/scenario/scenario.h"
#include "platform/auth/secrets/memory_store.h"
#include "platform/auth/users/service.h"
#include "platform/auth/users/users.h"

namespace ot::lab {

inline constexpr Sentinel ErrLabNotFound{"unknown lab"};
inline constexpr Sentinel ErrLabReadOnly{"lab is read-only for this caller"};
inline constexpr Sentinel ErrNoVerifiedEmail{"a verified email is required to create a lab"};
inline constexpr Sentinel ErrDomainMismatch{"lab domain must match your email domain or a subdomain of it"};
inline constexpr Sentinel ErrLabExists{"a lab with this id already exists"};

// The roster file in the labs root.
inline constexpr std::string_view kRosterFile = "manifest.yaml";
// A roster is a few dozen lines; anything larger is not one.
inline constexpr uint64_t kMaxRosterBytes = uint64_t{1} << 20;

// Removes a folder and everything in it, links not followed; a missing folder is no error.
using RemoveAllFunc = std::function<Status(const std::string& path)>;
Status RemoveAll(const std::string& path);

// The collaborators the registry hands to New.
struct Dependencies {
  std::string Root;  // the labs root
  std::shared_ptr<const stores::LabStore> Labs;
  std::shared_ptr<const stores::WorkbenchStore> Workbenches;
  std::shared_ptr<const stores::ScenarioStore> Scenarios;
  std::shared_ptr<const stores::AccessStore> Access;  // optional: administration listings
  std::shared_ptr<const stores::GuestLinkStore> GuestLinks;
  std::shared_ptr<const stores::ExperimentStore> Experiments;
  std::shared_ptr<secrets::MemoryStore> Secrets;
  std::shared_ptr<MirrorManager> Mirrors;
  std::function<void(const models::ExperimentID&)> Evict;              // optional
  std::function<void(const Change&)> Changed;                          // optional
  std::function<Status(const Context&, const models::Lab&)> PostSync;  // optional
  // Takes the file locks of every live experiment inside a folder, for a reset that removes it:
  // the release of all of them, or an error while one is busy. Optional.
  std::function<Result<std::function<void()>>(const std::string& folder)> HoldExperimentsUnder;
  std::shared_ptr<users::Store> Users;                                 // optional
  std::shared_ptr<users::Service> UserService;                         // optional
  std::shared_ptr<lab::KeyValidator> KeyValidator;
  std::shared_ptr<lab::WorkbenchLifecycle> WorkbenchLifecycle;
  std::shared_ptr<const contentmove::Service> ContentMoves;
  // The deployment's name for bucket keys; labenv::Environment() when empty.
  std::string Environment;
  // Where the roster's credential variables are read; the process environment when empty.
  labenv::Lookup Env;
  log::Logger* Logger = nullptr;  // the process logger when null
};

class Service;
class Lab;

// The content a layout or move operation is asked about.
struct LabContent {};             // the lab itself, seen from its lab object
struct LabMoveContent {           // a lab to move
  const lab::Lab* Lab = nullptr;  // kept alive by the caller for the call
};
struct WorkbenchContent {
  std::optional<LiveWorkbench> Workbench;
};
struct ScenarioContent {
  std::shared_ptr<ScenarioObject> Scenario;
};
using ContentTarget = std::variant<std::monostate, LabContent, LabMoveContent, WorkbenchContent, ScenarioContent>;

// Membership: an admin, or a signed-in caller whose root domain equals the lab's (letter case
// aside). Otherwise ErrLabReadOnly on a public lab, ErrLabNotFound on any other.
Status RequireMember(const models::Lab& record, const models::Actor& a);
// Reading: members, and anyone on a public lab; otherwise ErrLabNotFound.
Status RequireReader(const models::Lab& record, const models::Actor& a);

// A lab object: a snapshot of one lab row bound to the service that made it. Only the service
// makes them. UpdateSettings and Sync replace the held record with the row they return.
class Lab {
 public:
  Lab(const Lab& other);
  Lab& operator=(const Lab& other);

  models::LabID ID() const;
  models::Slug Slug() const;
  models::Lab Record() const;
  std::string Name() const;  // the row's name, or the slug
  // The lab's folder; empty when the layout refuses the row.
  std::string ContentRoot() const;

  Result<std::vector<LiveWorkbench>> Workbenches(const Context& ctx) const;
  Result<LiveWorkbench> CreateWorkbench(const Context& ctx, const models::CreateWorkbenchParams& params) const;

  Result<std::string> GitRelative(const ContentTarget& target) const;
  Result<std::string> ObjectKey(const ContentTarget& target) const;
  // The bucket key of an absolute path inside the lab folder.
  Result<std::string> ObjectKeyForPath(std::string_view path) const;

  Result<lab::Settings> Settings(const models::Actor& a) const;
  Result<lab::Settings> UpdateSettings(const Context& ctx, const models::Actor& a, const SettingsPatch& patch);
  Result<LabProviderKeys> ProviderKeys(const models::Actor& a) const;
  Result<LabProviderKeys> ChangeProviderKeys(const models::Actor& a, const secrets::ProviderKeysChange& change) const;
  Result<lab::CredentialHints> CredentialHints(const models::Actor& a) const;
  Result<users::KeyHint> SetGCSServiceAccount(const models::Actor& a, std::string_view value) const;
  Result<users::KeyHint> SetGitHubPAT(const models::Actor& a, std::string_view value) const;
  Result<KeyVerification> VerifyProviderKey(const Context& ctx, const models::Actor& a,
                                            const secrets::CredentialKind& kind, const ModelTable& table) const;
  Result<models::GuestLink> CreateGuestLink(const Context& ctx, const models::Actor& a,
                                            const models::ScenarioID& scenario) const;
  Result<std::vector<models::GuestLink>> GuestLinks(const Context& ctx, const models::Actor& a) const;
  Status DeleteGuestLink(const Context& ctx, const models::Actor& a, std::string_view key) const;
  std::pair<GitStatus, bool> GitStatusFor(const models::Actor& a) const;
  Result<SyncResult> Sync(const Context& ctx, const models::Actor& a, const std::optional<GitReset>& reset);

 private:
  friend class Service;
  Lab(std::shared_ptr<const Service> service, models::Lab record);
  const Service* service() const { return service_.get(); }

  std::shared_ptr<const Service> service_;
  // Held across a row write and the taking of the row it returns, so two updates through one
  // lab object cannot leave it holding the row that lost; never taken under `mu_`.
  std::mutex update_mu_;
  mutable std::mutex mu_;  // guards record_
  models::Lab record_;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  // Wiring; before requests are served.
  void SetKeyValidator(std::shared_ptr<lab::KeyValidator> validate);
  void SetUserStore(std::shared_ptr<users::Store> store);
  void SetUserService(std::shared_ptr<users::Service> service);
  // For tests that need a removal that fails.
  void SetRemoveAll(RemoveAllFunc remove);

  // ---- lab objects and lookups ----
  Lab NewLab(const models::Lab& record) const;
  bool OwnsLab(const Lab* lab) const;
  Result<Lab> LabByID(const Context& ctx, const models::LabID& id) const;
  Result<Lab> LabBySlug(const Context& ctx, const models::Slug& slug) const;
  Result<Lab> CreateLab(const Context& ctx, models::CreateLabParams params) const;
  // Every ready lab, the default lab first, then by slug and id; not filtered by caller.
  Result<std::vector<Lab>> Labs(const Context& ctx) const;
  const layout::Resolver& Layout() const { return layout_; }

  // ---- roster ----
  Status EnsureRoot() const;
  Result<models::Lab> ApplyRosterLab(const Context& ctx, const RosterLab& entry) const;

  // ---- provisioning, deletion, recovery, moves ----
  Result<ProvisionedLab> ProvisionLab(const Context& ctx, const models::Actor& a, const CreateSpec& spec) const;
  Status EnsureUser(const Context& ctx, const auth::Principal& principal) const;
  Result<std::vector<models::Workbench>> EnsureReservedWorkbenches(const Context& ctx, const models::Lab& record) const;
  // No access check: the caller decides who may delete.
  Status DeleteLab(const Context& ctx, const models::LabID& id) const;
  Status RecoverLabs(const Context& ctx) const;
  Status MoveContent(const Context& ctx, const ContentTarget& target, const models::Slug& slug) const;

  // ---- settings ----
  static lab::Settings SettingsFromRow(const models::Lab& row);
  Result<lab::Settings> Settings(const models::Lab& record, const models::Actor& a) const;
  Result<std::pair<models::Lab, lab::Settings>> UpdateSettings(const Context& ctx, const models::Lab& record,
                                                               const models::Actor& a,
                                                               const SettingsPatch& patch) const;
  Result<models::Lab> ImportName(const Context& ctx, const models::Lab& record) const;
  Result<UnifiedSettings> SettingsFor(const Context& ctx, const models::Actor& a) const;
  Result<users::UserSettings> UserSettings(const models::Actor& a) const;
  Result<users::UserSettings> UpdateUserSettings(const models::Actor& a, const users::UserSettingsPatch& patch) const;
  Result<std::vector<users::UserRecord>> AdminUsers(const Context& ctx, const models::Actor& a) const;
  Status SetUserTier(const Context& ctx, const models::Actor& a, std::string_view user_id, std::string_view tier) const;
  Result<std::vector<models::ScenarioID>> PublishedScenarios(const Context& ctx, const models::Actor& a) const;
  Result<std::vector<models::ScenarioID>> ExpiredDevScenarios(const Context& ctx, const models::Actor& a,
                                                              models::Time now, std::chrono::nanoseconds max_age) const;

  // ---- provider keys and lab credentials ----
  // The keys an actor may use; never fails (problems are logged and give fewer keys).
  models::ActorKeys ProviderKeysFor(const models::Actor& a) const;
  Result<LabProviderKeys> ProviderKeys(const models::Lab& record, const models::Actor& a) const;
  Result<LabProviderKeys> ChangeProviderKeys(const models::Lab& record, const models::Actor& a,
                                             const secrets::ProviderKeysChange& change) const;
  Result<lab::CredentialHints> CredentialHints(const models::Lab& record, const models::Actor& a) const;
  // Store the trimmed value (empty deletes the saved one) and return its hint.
  Result<users::KeyHint> SetGitHubPAT(const models::Lab& record, const models::Actor& a, std::string_view value) const;
  Result<users::KeyHint> SetGCSServiceAccount(const models::Lab& record, const models::Actor& a,
                                              std::string_view value) const;
  // The values, saved over environment, for the lab's own sync path only; lab objects do not
  // offer them.
  Result<secrets::APIKey> GitHubPAT(const Context& ctx, const models::Lab& record) const;
  Result<secrets::APIKey> GCSServiceAccount(const Context& ctx, const models::Lab& record) const;
  Result<KeyVerification> VerifyProviderKey(const Context& ctx, const models::Lab& record, const models::Actor& a,
                                            const secrets::CredentialKind& kind, const ModelTable& table) const;

  // ---- guest links ----
  Result<models::GuestLink> CreateGuestLink(const Context& ctx, const models::Lab& record, const models::Actor& a,
                                            const models::ScenarioID& scenario) const;
  Result<std::vector<models::GuestLink>> GuestLinks(const Context& ctx, const models::Lab& record,
                                                    const models::Actor& a) const;
  Status DeleteGuestLink(const Context& ctx, const models::Lab& record, const models::Actor& a,
                         std::string_view key) const;

  // ---- sync ----
  // One sync of a lab: the git checkout (its remote, or the workbench folders of a lab without
  // one), lab.yaml of a lab without a remote, the bucket mirror, then the post-sync hook. The
  // current row comes back also when the git sync failed (with its error); it is zero when the
  // sync stopped before reading it. A lab's git work never overlaps its mirror's passes.
  std::pair<models::Lab, Result<SyncResult>> Sync(const Context& ctx, const models::Lab& record,
                                                  const models::Actor& a, const std::optional<GitReset>& reset) const;
  // The git state of the lab folder; the empty status and false for a caller who may not see
  // the lab or a folder that cannot be inspected.
  std::pair<GitStatus, bool> GitStatusFor(const models::Lab& record, const models::Actor& a) const;
  // Tells the lab's mirror which scenario folders it may touch as a scenario opens, its
  // experiments become available, or it is removed. No access check: only the laboratory's own
  // services call this.
  Status SyncScenario(const Context& ctx, const labscenario::ContentChange& change) const;

 private:
  friend Result<std::shared_ptr<Service>> New(Dependencies deps);
  friend class Lab;
  explicit Service(Dependencies deps);

  log::Logger& logger() const;
  std::string environment() const;  // the deployment's name
  Status seedCredential(const models::Lab& row, const secrets::CredentialKind& kind, const std::string& env) const;
  Status rollbackProvision(const Context& ctx, const models::Lab& row, const std::optional<std::string>& folder,
                           Error cause) const;
  Result<std::vector<models::Workbench>> provisionWorkbenches(const Context& ctx, const models::Lab& row,
                                                              const auth::Principal& principal) const;
  Status writeManifestName(const models::Lab& record, const std::string& name) const;
  Result<users::KeyHint> setCredential(const models::Lab& record, const models::Actor& a,
                                       const secrets::CredentialKind& kind, std::string_view value) const;
  Result<LabProviderKeys> providerKeysView(const Context& ctx, const models::Lab& record) const;
  Result<layout::Target> resolveTarget(const models::Lab& record, const ContentTarget& target) const;

  Dependencies deps_;
  layout::Resolver layout_;
  RemoveAllFunc remove_all_ = RemoveAll;
  // Whether the secret store's being unreachable was logged: keys are read for nearly every
  // request, and a store that is away is said once.
  mutable std::atomic<bool> unreachableLogged_{false};
};

// "lab: a key validator is required" without a validator; "lab: root, concrete stores,
// lifecycle collaborators, secrets, and mirrors are required" without a root or a required
// collaborator.
Result<std::shared_ptr<Service>> New(Dependencies deps);

// Reads manifest.yaml of a labs root (a regular file inside the root, at most kMaxRosterBytes):
// no file gives an empty roster; "reading lab roster: %w", "parsing lab roster: %w".
Result<Roster> LoadRoster(std::string_view root);
// The roster in a text: unknown keys are ignored; "parsing lab roster: %w".
Result<Roster> ParseRoster(std::string_view text);

// A new guest key: 20 secure random bytes in lower-case base32, four groups of eight joined by
// "-"; "guest link: generating key: %w".
Result<std::string> NewGuestKey();

}  // namespace ot::lab
