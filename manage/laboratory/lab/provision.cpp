#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labidentity/labidentity.h"
#include "manage/laboratory/labmanifest/labmanifest.h"
#include "platform/auth/principal.h"
#include "platform/auth/secrets/owner.h"

namespace ot::lab {

namespace {

// The parents of the lab folder are made as needed; the lab folder itself must be new, so that
// a rollback never removes a folder this provisioning did not make.
Status CreateLabFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(folder).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return printfmt::Errorf("creating lab folder %q: %s", folder, ec.message());
  if (::mkdir(folder.c_str(), 0755) != 0) {
    int err = errno;
    return printfmt::Errorf("creating lab folder %q: %s", folder, std::strerror(err));
  }
  return {};
}

Error JoinPresent(Error first, std::initializer_list<const Status*> rest) {
  std::vector<Error> all{std::move(first)};
  for (const Status* s : rest) {
    if (!s->ok()) all.push_back(s->error());
  }
  return Error::Join(std::move(all));
}

}  // namespace

Result<ProvisionedLab> Service::ProvisionLab(const Context& ctx, const models::Actor& a, const CreateSpec& spec) const {
  OT_RETURN_IF_ERROR(RequireSignedIn(a));
  auth::Principal principal = a.Principal();
  std::string principal_root = principal.RootDomain();
  if (principal_root.empty()) return Fail(Error::From(ErrNoVerifiedEmail));

  // The principal's e-mail is already lowered (auth::NewPrincipal), so its domain is too.
  std::string domain = LowerASCII(Trimmed(spec.Domain));
  if (domain.empty()) domain = principal.Domain();
  auto slug = labidentity::ParseLabSlug(domain);
  if (!slug) return Fail(printfmt::Errorf("invalid lab domain %q", domain));
  // A public suffix has no registrable domain, so it never matches.
  if (auth::RootDomain(domain) != principal_root) {
    return Fail(printfmt::Errorf("%w: %s is outside %s", Error::From(ErrDomainMismatch), domain, principal_root));
  }
  std::string repo = Trimmed(spec.Repo);
  std::string bucket = Trimmed(WithoutBucketScheme(spec.Bucket));
  // The remote and the bucket receive the lab's token and bucket key: administrators choose them.
  if ((!repo.empty() || !bucket.empty()) && !principal.Admin()) return Fail(Error::From(auth::ErrInsufficientTier));

  OT_RETURN_IF_ERROR(EnsureUser(ctx, principal));

  std::string name = Trimmed(spec.Name);
  if (name.empty()) name = domain;

  // Public model use off and domain model use on, whatever was asked.
  models::CreateLabParams params;
  params.Slug = *slug;
  params.Name = name;
  params.Domain = domain;
  params.RootDomain = principal_root;
  params.AllowPublicAccess = spec.AllowPublicAccess;
  params.AllowPublicAIUse = false;
  params.AllowDomainAIUse = true;
  params.Repo = repo;
  params.Bucket = bucket;
  params.LifecycleState = models::LifecycleCreating;
  auto inserted = deps_.Labs->Create(ctx, params);
  if (!inserted) {
    if (Is(inserted.error(), models::ErrAlreadyExists)) {
      return Fail(printfmt::Errorf("%w: %s", Error::From(ErrLabExists), domain));
    }
    return Fail(inserted.error());
  }
  const models::Lab& row = *inserted;

  auto folder = layout_.ContentRoot(layout::LabTarget{row});
  if (!folder) return Fail(rollbackProvision(ctx, row, std::nullopt, folder.error()).error());
  if (Status made = CreateLabFolder(*folder); !made.ok()) {
    // Nothing of ours is in the folder when it could not be made (it may be someone else's).
    return Fail(rollbackProvision(ctx, row, std::nullopt, made.error()).error());
  }
  auto workbenches = provisionWorkbenches(ctx, row, principal);
  if (!workbenches) return Fail(rollbackProvision(ctx, row, *folder, workbenches.error()).error());
  if (Status saved = labmanifest::Save(*folder, {.ID = row.Slug.String(), .Name = name, .Presets = {}}); !saved.ok()) {
    return Fail(rollbackProvision(ctx, row, *folder, saved.error()).error());
  }
  auto ready = deps_.Labs->TransitionLifecycle(ctx, row.ID, models::LifecycleCreating, models::LifecycleReady);
  if (!ready) return Fail(printfmt::Errorf("provision lab: finalizing lifecycle: %w", ready.error()));
  return ProvisionedLab{.Lab = *ready, .Workbenches = std::move(*workbenches), .Settings = SettingsFromRow(*ready)};
}

Status Service::rollbackProvision(const Context& ctx, const models::Lab& row, const std::optional<std::string>& folder,
                                  Error cause) const {
  if (folder) {
    if (Status removed = remove_all_(*folder); !removed.ok()) {
      Status recorded =
          deps_.Labs->RecordLifecycleError(ctx, row.ID, models::LifecycleCreating, removed.error().message());
      return JoinPresent(std::move(cause), {&removed, &recorded});
    }
  }
  Status deleted = deps_.Labs->DeleteLifecycle(ctx, row.ID, models::LifecycleCreating);
  if (deleted.ok()) return cause;
  Status recorded = deps_.Labs->RecordLifecycleError(ctx, row.ID, models::LifecycleCreating, deleted.error().message());
  return JoinPresent(std::move(cause), {&deleted, &recorded});
}

Result<std::vector<models::Workbench>> Service::provisionWorkbenches(const Context& ctx, const models::Lab& row,
                                                                     const auth::Principal& principal) const {
  OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> made, EnsureReservedWorkbenches(ctx, row));
  if (principal.UserID().empty()) return made;
  std::string email = principal.Email();
  std::string root = principal.RootDomain();
  labidentity::PersonalWorkbenchInput input;
  input.Email = email;
  input.UserRootDomain = root;
  input.LabDomain = row.Domain;
  input.UID = principal.UserID();
  OT_ASSIGN_OR_RETURN(models::Slug personal, labidentity::PersonalWorkbenchSlug(input));
  models::CreateWorkbenchParams params;
  params.LabID = row.ID;
  params.Slug = personal;
  params.Kind = models::WorkbenchPersonal;
  params.OwnerUserID = principal.UserID();
  OT_ASSIGN_OR_RETURN(models::ResolvedWorkbench mine,
                      deps_.WorkbenchLifecycle->ProvisionWorkbench(ctx, LabProvision{.Lab = row, .Params = params}));
  made.push_back(std::move(mine.Workbench));
  return made;
}

Result<std::vector<models::Workbench>> Service::EnsureReservedWorkbenches(const Context& ctx,
                                                                          const models::Lab& record) const {
  std::vector<models::Workbench> made;
  for (const models::WorkbenchKind* kind : {&models::WorkbenchDev, &models::WorkbenchPublished}) {
    models::CreateWorkbenchParams params;
    params.LabID = record.ID;
    params.Slug = *models::ParseSlug(kind->String());
    params.Kind = *kind;
    OT_ASSIGN_OR_RETURN(models::ResolvedWorkbench wb, deps_.WorkbenchLifecycle->ProvisionWorkbench(
                                                          ctx, LabProvision{.Lab = record, .Params = params}));
    made.push_back(std::move(wb.Workbench));
  }
  return made;
}

Status Service::EnsureUser(const Context& ctx, const auth::Principal& principal) const {
  if (principal.UserID().empty() || !deps_.Users) return {};
  OT_ASSIGN_OR_RETURN(std::optional<users::UserRecord> existing, deps_.Users->Get(ctx, principal.UserID()));
  if (existing) return {};
  users::UserRecord record;
  record.UID = principal.UserID();
  record.Email = principal.Email();
  record.RootDomain = principal.RootDomain();
  record.Tier = principal.Tier().String();  // "unknown" outside the five tiers
  return deps_.Users->Put(ctx, principal.UserID(), record);
}

Status Service::DeleteLab(const Context& ctx, const models::LabID& id) const {
  OT_ASSIGN_OR_RETURN(models::Lab row, deps_.Labs->GetByID(ctx, id));
  OT_ASSIGN_OR_RETURN(row, deps_.Labs->TransitionLifecycle(ctx, id, models::LifecycleReady, models::LifecycleDeleting));
  // Listed once the row is "deleting", so no experiment can be added to the lab behind the list.
  OT_ASSIGN_OR_RETURN(std::vector<models::ExperimentID> experiments, deps_.Experiments->ListIDsByLabID(ctx, id));
  if (deps_.Evict) {
    for (const models::ExperimentID& experiment : experiments) {
      try {
        deps_.Evict(experiment);
      } catch (const std::exception& e) {
        logger().Warn("delete lab: evicting an experiment", {{"experiment", experiment.String()}, {"error", e.what()}});
      }
    }
  }
  // The mirror must have stopped before its folder goes; stopping waits for a pass under way.
  MirrorRequest stop;
  stop.LabID = id.String();
  deps_.Mirrors->EnsureMirror(stop);

  Status removed = [&]() -> Status {
    OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::LabTarget{row}));
    return remove_all_(folder);
  }();
  if (!removed.ok()) {
    Error failure = printfmt::Errorf("deleting lab content %s: %w", id.String(), removed.error());
    Status recorded = deps_.Labs->RecordLifecycleError(ctx, id, models::LifecycleDeleting, failure.message());
    return JoinPresent(std::move(failure), {&recorded});
  }
  OT_RETURN_IF_ERROR(deps_.Labs->DeleteLifecycle(ctx, id, models::LifecycleDeleting));

  // The lab's credentials go with it; a failure leaves them unused, so it is logged only.
  for (const secrets::CredentialKind& kind :
       {secrets::CredentialAnthropic, secrets::CredentialOpenAI, secrets::CredentialGemini,
        secrets::CredentialPreferredProvider, secrets::CredentialGitHubPAT, secrets::CredentialGCSServiceAccount}) {
    if (Status gone = deps_.Secrets->Delete(ctx, secrets::LabCredential(id.String(), kind)); !gone.ok()) {
      logger().Warn("delete lab: removing a credential",
                    {{"lab", id.String()}, {"credential", kind.String()}, {"error", gone.error()}});
    }
  }
  return {};
}

Status Service::RecoverLabs(const Context& ctx) const {
  OT_ASSIGN_OR_RETURN(std::vector<models::Lab> rows, deps_.Labs->ListUnsettled(ctx));
  std::vector<Error> failures;
  for (const models::Lab& row : rows) {
    Status removed = [&]() -> Status {
      OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::LabTarget{row}));
      return remove_all_(folder);
    }();
    if (!removed.ok()) {
      Status recorded = deps_.Labs->RecordLifecycleError(ctx, row.ID, row.LifecycleState, removed.error().message());
      failures.push_back(
          JoinPresent(printfmt::Errorf("recover lab %s: %w", row.ID.String(), removed.error()), {&recorded}));
      continue;
    }
    Status deleted = deps_.Labs->DeleteLifecycle(ctx, row.ID, row.LifecycleState);
    if (!deleted.ok() && !Is(deleted.error(), models::ErrNotFound)) failures.push_back(deleted.error());
  }
  if (failures.empty()) return {};
  return Error::Join(std::move(failures));
}

Status Service::MoveContent(const Context& ctx, const ContentTarget& target, const models::Slug& slug) const {
  if (const auto* lab = std::get_if<LabMoveContent>(&target)) {
    if (!OwnsLab(lab->Lab)) return Error::New("laboratory: lab belongs to another registry");
    return deps_.ContentMoves->Move(ctx, contentmove::Lab{.Root = layout_.Root(), .ID = lab->Lab->ID(), .Slug = slug});
  }
  if (std::holds_alternative<LabContent>(target)) {
    return Error::New("laboratory: LabContent is not moved through lab.Lab; use LabMoveContent");
  }
  if (const auto* wb = std::get_if<WorkbenchContent>(&target)) {
    if (!wb->Workbench || wb->Workbench->Service != deps_.WorkbenchLifecycle) {
      return Error::New("laboratory: workbench belongs to another registry");
    }
    LiveWorkbench moving = *wb->Workbench;
    return moving.MoveContent(ctx, slug);
  }
  if (const auto* sc = std::get_if<ScenarioContent>(&target)) {
    if (!sc->Scenario || sc->Scenario->Resolved().Lab.ID.IsZero()) {
      return Error::New("laboratory: scenario belongs to another registry");
    }
    return sc->Scenario->Move(ctx, slug);
  }
  return Error::New("laboratory: content target cannot move");
}

}  // namespace ot::lab
