/*
 * Builds the lab service from its dependencies, hands out Lab objects tied to it, and derives git
 * paths and bucket keys for lab content. A Lab pairs a shared pointer to its service with a copy
 * of one database row; its calls take a snapshot of that row and pass it on to the service or its
 * collaborators. Two locks guard a Lab: update_mu_ spans a whole settings update or sync, while
 * mu_ covers only the moment the row is read or replaced, so readers do not wait for the database.
 * Where both are needed, update_mu_ is taken first.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"

namespace ot::lab {

// Only the bytes A to Z change, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through: "ACME.com" becomes "acme.com".
std::string LowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Trimmed(std::string_view text) { return std::string(text::TrimSpace(text)); }

std::string_view WithoutBucketScheme(std::string_view bucket) {
  if (bucket.size() >= 5 && bucket.substr(0, 5) == "gs://") bucket.remove_prefix(5);
  return bucket;
}

// The error_code overload keeps remove_all from throwing on file system errors. A path that does
// not exist counts as success, so a removal can be repeated.
Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes links themselves, never what they name
  if (ec) return printfmt::Errorf("removing %s: %s", path, ec.message());
  return {};
}

// layout_ reads deps_ and not the parameter, which has been moved from by then. This relies on
// deps_ being declared before layout_, since members are initialised in declaration order.
Service::Service(Dependencies deps)
    : deps_(std::move(deps)),
      layout_(deps_.Root, deps_.Environment.empty() ? labenv::Environment() : deps_.Environment) {}

// Refuses an incomplete set before anything is built, so the methods can use the required stores
// without a null check. Access and UserService may stay null; the methods here that use them test
// for that when called.
Result<std::shared_ptr<Service>> New(Dependencies deps) {
  if (!deps.KeyValidator) return Fail(Error::New("lab: a key validator is required"));
  if (deps.Root.empty() || !deps.Labs || !deps.Workbenches || !deps.Scenarios || !deps.GuestLinks ||
      !deps.Experiments || !deps.Secrets || !deps.Mirrors || !deps.WorkbenchLifecycle || !deps.ContentMoves) {
    return Fail(Error::New("lab: root, concrete stores, lifecycle collaborators, secrets, and mirrors are required"));
  }
  if (!deps.Env) deps.Env = labenv::ProcessLookup;
  // The service has to be owned by a shared_ptr: NewLab calls shared_from_this, which throws
  // std::bad_weak_ptr when no shared_ptr owns the object.
  return std::shared_ptr<Service>(new Service(std::move(deps)));
}

// The setters take no lock, so they have to run before other threads use the service.
void Service::SetKeyValidator(std::shared_ptr<lab::KeyValidator> validate) { deps_.KeyValidator = std::move(validate); }
void Service::SetUserStore(std::shared_ptr<users::Store> store) { deps_.Users = std::move(store); }
void Service::SetUserService(std::shared_ptr<users::Service> service) { deps_.UserService = std::move(service); }
void Service::SetRemoveAll(RemoveAllFunc remove) { remove_all_ = std::move(remove); }

log::Logger& Service::logger() const { return deps_.Logger ? *deps_.Logger : log::Default(); }

// ---- lab objects and lookups ----

Lab Service::NewLab(const models::Lab& record) const { return Lab(shared_from_this(), record); }

// Compares the address of the service and not the row, so a Lab made by another service over the
// same database is still foreign.
bool Service::OwnsLab(const Lab* lab) const { return lab != nullptr && lab->service() == this; }

Result<Lab> Service::LabByID(const Context& ctx, const models::LabID& id) const {
  OT_ASSIGN_OR_RETURN(models::Lab row, deps_.Labs->GetByID(ctx, id));
  return NewLab(row);
}

Result<Lab> Service::LabBySlug(const Context& ctx, const models::Slug& slug) const {
  OT_ASSIGN_OR_RETURN(models::Lab row, deps_.Labs->GetBySlug(ctx, slug));
  return NewLab(row);
}

Result<Lab> Service::CreateLab(const Context& ctx, models::CreateLabParams params) const {
  // An empty state means ready. A lab stored as creating is not found by LabByID, so a caller who
  // wants to use the lab at once leaves the state empty.
  if (params.LifecycleState.empty()) params.LifecycleState = models::LifecycleReady;
  OT_ASSIGN_OR_RETURN(models::Lab row, deps_.Labs->Create(ctx, params));
  return NewLab(row);
}

Result<std::vector<Lab>> Service::Labs(const Context& ctx) const {
  // The store lists the default lab first, then by slug and id.
  OT_ASSIGN_OR_RETURN(std::vector<models::Lab> rows, deps_.Labs->List(ctx));
  std::vector<Lab> labs;
  labs.reserve(rows.size());
  for (const models::Lab& row : rows) labs.push_back(NewLab(row));
  return labs;
}

// ---- lab object ----

Lab::Lab(std::shared_ptr<const Service> service, models::Lab record)
    : service_(std::move(service)), record_(std::move(record)) {}

// Record() locks the source, so a Lab can be copied while another thread replaces its row. The
// copy has locks of its own and does not follow later changes of the source.
Lab::Lab(const Lab& other) : service_(other.service_), record_(other.Record()) {}

Lab& Lab::operator=(const Lab& other) {
  if (this == &other) return *this;
  // The source's row is copied out before this lab's lock is taken, so two labs are never locked
  // at once here. Holding both could deadlock when one thread runs a = b and another b = a.
  models::Lab record = other.Record();
  std::lock_guard lock(mu_);
  service_ = other.service_;
  record_ = std::move(record);
  return *this;
}

// Returns a copy, since an update or sync may replace record_ at any time. A caller who needs
// several fields to agree should take one copy, as two calls may see two different rows.
models::Lab Lab::Record() const {
  std::lock_guard lock(mu_);
  return record_;
}
models::LabID Lab::ID() const { return Record().ID; }
models::Slug Lab::Slug() const { return Record().Slug; }
std::string Lab::Name() const { return Record().DisplayName(); }

// An empty string means that the layout gave no folder for this row; the error itself is dropped.
// ObjectKeyForPath reports it instead.
std::string Lab::ContentRoot() const {
  auto folder = service_->layout_.ContentRoot(layout::LabTarget{Record()});
  return folder ? *folder : std::string();
}

Result<std::vector<LiveWorkbench>> Lab::Workbenches(const Context& ctx) const {
  // One snapshot serves the query and the entries, so they carry the same lab row even if a sync
  // replaces it meanwhile. No actor is passed in, so the permissions are fixed and not worked out
  // for a caller.
  models::Lab record = Record();
  OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> rows, service_->deps_.Workbenches->ListByParentID(ctx, record.ID));
  std::vector<LiveWorkbench> out;
  out.reserve(rows.size());
  for (models::Workbench& row : rows) {
    out.push_back(LiveWorkbench{
        .Resolved = {.Lab = record, .Workbench = std::move(row), .Permissions = {.Read = true, .Write = true}},
        .Service = service_->deps_.WorkbenchLifecycle});
  }
  return out;
}

Result<LiveWorkbench> Lab::CreateWorkbench(const Context& ctx, const models::CreateWorkbenchParams& params) const {
  OT_ASSIGN_OR_RETURN(
      models::ResolvedWorkbench resolved,
      service_->deps_.WorkbenchLifecycle->ProvisionWorkbench(ctx, RequestedProvision{.LabID = ID(), .Params = params}));
  return LiveWorkbench{.Resolved = std::move(resolved), .Service = service_->deps_.WorkbenchLifecycle};
}

Status LiveWorkbench::MoveContent(const Context& ctx, const models::Slug& slug) {
  if (!Service) return Error::New("laboratory: workbench has no service");
  OT_ASSIGN_OR_RETURN(models::Workbench row, Service->MoveWorkbench(ctx, Resolved, slug));
  // Reached only when the move succeeded; after a failure Resolved still holds the earlier row.
  Resolved.Workbench = std::move(row);
  return {};
}

// Checks that the target belongs to the lab in record, by lab id, before turning it into a layout
// target. A target without a workbench or scenario gets the same error as a foreign one, and a
// kind not handled here, such as LabMoveContent, ends in the last error.
Result<layout::Target> Service::resolveTarget(const models::Lab& record, const ContentTarget& target) const {
  if (std::holds_alternative<LabContent>(target)) return layout::Target{layout::LabTarget{record}};
  if (const auto* wb = std::get_if<WorkbenchContent>(&target)) {
    if (!wb->Workbench || wb->Workbench->Resolved.Lab.ID != record.ID) {
      return Fail(Error::New("laboratory: workbench belongs to another lab"));
    }
    // The ids match, but the lab row is the one the workbench was resolved with, which may be
    // older or newer than record.
    return layout::Target{layout::WorkbenchTarget{wb->Workbench->Resolved.Lab, wb->Workbench->Resolved.Workbench}};
  }
  if (const auto* sc = std::get_if<ScenarioContent>(&target)) {
    if (!sc->Scenario) return Fail(Error::New("laboratory: scenario belongs to another lab"));
    models::ResolvedScenario resolved = sc->Scenario->Resolved();
    if (resolved.Lab.ID != record.ID) return Fail(Error::New("laboratory: scenario belongs to another lab"));
    return layout::Target{layout::ScenarioTarget{resolved.Lab, resolved.Workbench, resolved.Scenario}};
  }
  return Fail(Error::New("laboratory: unknown content target"));
}

Result<std::string> Lab::GitRelative(const ContentTarget& target) const {
  OT_ASSIGN_OR_RETURN(layout::Target resolved, service_->resolveTarget(Record(), target));
  return service_->layout_.GitRelative(resolved);
}

Result<std::string> Lab::ObjectKey(const ContentTarget& target) const {
  OT_ASSIGN_OR_RETURN(layout::Target resolved, service_->resolveTarget(Record(), target));
  return service_->layout_.ObjectKey(resolved);
}

// Works on the text of the path alone, so the file need not exist and links are not followed. With
// the lab folder /r/acme and the lab key dev-acme, /r/acme/dev/seed.csv gives
// dev-acme/dev/seed.csv.
Result<std::string> Lab::ObjectKeyForPath(std::string_view path) const {
  models::Lab record = Record();
  const layout::Target lab_target = layout::LabTarget{record};
  auto folder = service_->layout_.ContentRoot(lab_target);
  if (!folder) return Fail(printfmt::Errorf("laboratory: deriving object key: %w", folder.error()));
  // Normalising comes first so that ".." cannot hide in the middle: /r/acme/../other becomes
  // /r/other, whose path relative to /r/acme is ../other.
  std::filesystem::path given = std::filesystem::path(std::string(path)).lexically_normal();
  std::filesystem::path relative = given.lexically_relative(*folder);
  // A relative argument is refused even if it would lead into the folder. Comparing the whole
  // first component, not the first two characters, keeps a file named "..data" inside the lab.
  if (!given.is_absolute() || relative.empty() || *relative.begin() == "..") {
    return Fail(printfmt::Errorf("laboratory: deriving object key: %w",
                              printfmt::Errorf("%q is not inside the lab folder %q", std::string(path), *folder)));
  }
  // The prefix of every key in the lab's bucket comes from the layout's key of the lab itself.
  OT_ASSIGN_OR_RETURN(std::string prefix, service_->layout_.ObjectKey(lab_target));
  std::string rel = relative.generic_string();
  if (rel == ".") return prefix;
  return prefix + "/" + rel;
}

// ---- forwarders ----

Result<lab::Settings> Lab::Settings(const models::Actor& a) const { return service_->Settings(Record(), a); }

Result<lab::Settings> Lab::UpdateSettings(const Context& ctx, const models::Actor& a, const SettingsPatch& patch) {
  std::lock_guard update(update_mu_);
  OT_ASSIGN_OR_RETURN(auto updated, service_->UpdateSettings(ctx, Record(), a, patch));
  // Taken only after the service call, because Record() locks mu_ itself and readers should not
  // wait for the database. When the update fails, this point is not reached and record_ stays as
  // it was.
  std::lock_guard lock(mu_);
  record_ = std::move(updated.first);
  return std::move(updated.second);
}

Result<LabProviderKeys> Lab::ProviderKeys(const models::Actor& a) const { return service_->ProviderKeys(Record(), a); }
Result<LabProviderKeys> Lab::ChangeProviderKeys(const models::Actor& a,
                                                const secrets::ProviderKeysChange& change) const {
  return service_->ChangeProviderKeys(Record(), a, change);
}
Result<lab::CredentialHints> Lab::CredentialHints(const models::Actor& a) const {
  return service_->CredentialHints(Record(), a);
}
Result<users::KeyHint> Lab::SetGCSServiceAccount(const models::Actor& a, std::string_view value) const {
  return service_->SetGCSServiceAccount(Record(), a, value);
}
Result<users::KeyHint> Lab::SetGitHubPAT(const models::Actor& a, std::string_view value) const {
  return service_->SetGitHubPAT(Record(), a, value);
}
Result<KeyVerification> Lab::VerifyProviderKey(const Context& ctx, const models::Actor& a,
                                               const secrets::CredentialKind& kind, const ModelTable& table) const {
  return service_->VerifyProviderKey(ctx, Record(), a, kind, table);
}
Result<models::GuestLink> Lab::CreateGuestLink(const Context& ctx, const models::Actor& a,
                                               const models::ScenarioID& scenario) const {
  return service_->CreateGuestLink(ctx, Record(), a, scenario);
}
Result<std::vector<models::GuestLink>> Lab::GuestLinks(const Context& ctx, const models::Actor& a) const {
  return service_->GuestLinks(ctx, Record(), a);
}
Status Lab::DeleteGuestLink(const Context& ctx, const models::Actor& a, std::string_view key) const {
  return service_->DeleteGuestLink(ctx, Record(), a, key);
}
std::pair<GitStatus, bool> Lab::GitStatusFor(const models::Actor& a) const {
  return service_->GitStatusFor(Record(), a);
}

Result<SyncResult> Lab::Sync(const Context& ctx, const models::Actor& a, const std::optional<GitReset>& reset) {
  // The row write and the record it leaves are one step, so two syncs or a sync and a settings
  // update cannot leave the record on a row the database no longer holds.
  std::lock_guard update(update_mu_);
  auto [row, result] = service_->Sync(ctx, Record(), a, reset);
  // The row is judged apart from the result: a row that came back is kept even beside an error,
  // and a zero id leaves the old record in place.
  if (!row.ID.IsZero()) {
    std::lock_guard lock(mu_);
    record_ = std::move(row);
  }
  // A structured binding is not moved implicitly on return, hence the std::move.
  return std::move(result);
}

}  // namespace ot::lab
