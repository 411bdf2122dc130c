// Provisioning and recovery of workbench rows and folders.
#include <algorithm>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "data/models/errors.h"
#include "manage/laboratory/labidentity/labidentity.h"
#include "manage/laboratory/workbench/workbench.h"

namespace ot::workbench {
namespace {

// Compares domains without regard to case or outer spaces, so " Example.ORG" equals "example.org".
// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter because std::tolower is undefined for negative char values.
bool EqualFold(std::string_view a, std::string_view b) {
  a = text::TrimSpace(a);
  b = text::TrimSpace(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// No errors means success, and a single error is passed on as it is, so its message stays exactly
// what was recorded.
Status Joined(std::vector<Error> errors) {
  if (errors.empty()) return {};
  if (errors.size() == 1) return errors.front();
  return Error::Join(std::move(errors));
}

models::ResolvedWorkbench Resolved(const models::Lab& lab, const models::Workbench& row) {
  return {.Lab = lab, .Workbench = row, .Permissions = {.Read = true, .Write = true}};
}

}  // namespace

// The common form into which normalize brings the three kinds of source. It describes one of three
// situations: Empty, with nothing to do; Existing set, with a row to adopt; or Params filled in
// for a row still to be created.
struct Service::Input {
  models::Lab Lab{};
  models::CreateWorkbenchParams Params{};
  // When set, no row is created and none is rolled back; the call just makes sure of the folder.
  std::optional<models::Workbench> Existing{};
  // Chooses AcquirePersonal over Create, and allows a row finished by a concurrent call to be
  // taken as the result.
  bool Personal = false;
  bool Empty = false;  // a personal caller without a home lab
};

// layout_ reads the root from deps_, not from the parameter that has been moved from, so deps_
// must be declared before layout_ in the class.
Service::Service(Dependencies deps) : deps_(std::move(deps)), layout_(deps_.Root, "") {}

// Hands out a shared_ptr because NewWorkbench calls shared_from_this, which needs the object to be
// owned by one.
Result<std::shared_ptr<Service>> Service::New(Dependencies deps) {
  if (deps.Root.empty() || !deps.Labs || !deps.Workbenches || !deps.Scenarios || !deps.ScenarioLifecycle ||
      !deps.ContentMoves) {
    return Fail(Error::New("workbench: root, concrete stores, and scenario lifecycle are required"));
  }
  return std::shared_ptr<Service>(new Service(std::move(deps)));
}

// Picks the home lab first, then looks for a row the caller owns there, and works out a slug only
// when there is none. It writes nothing.
Result<Service::Input> Service::normalizePersonal(const Context& ctx, const PersonalProvision& source) const {
  const auth::Principal& caller = source.Caller;
  OT_ASSIGN_OR_RETURN(std::vector<models::Lab> labs, deps_.Labs->List(ctx));
  const std::string root_domain = caller.RootDomain();
  // Points into labs, so that vector must stay alive and unchanged until the last use of home.
  const models::Lab* home = nullptr;
  if (!root_domain.empty()) {
    for (const models::Lab& lab : labs) {
      if (EqualFold(lab.RootDomain, root_domain)) {
        home = &lab;
        break;
      }
    }
  }
  // A caller whose domain matched no lab, or who has no domain, goes to the first lab in list
  // order that allows public access.
  if (home == nullptr) {
    for (const models::Lab& lab : labs) {
      if (lab.AllowPublicAccess) {
        home = &lab;
        break;
      }
    }
  }
  if (home == nullptr) return Input{.Empty = true};

  OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> benches, deps_.Workbenches->ListByParentID(ctx, home->ID));
  Input input{.Lab = *home, .Personal = true};
  // Ownership is checked before any slug is computed, so a caller whose address has changed keeps
  // the old row and its slug.
  for (const models::Workbench& bench : benches) {
    if (bench.OwnerUserID && *bench.OwnerUserID == caller.UserID()) {
      input.Existing = bench;
      return input;
    }
  }
  // Knows just the rows in the listing, which leaves out unsettled ones. A slug that looks free
  // here can still be refused by AcquirePersonal.
  auto taken = [&benches](const models::Slug& slug) {
    return std::any_of(benches.begin(), benches.end(), [&](const models::Workbench& b) { return b.Slug == slug; });
  };
  models::Slug slug;
  if (!caller.Email().empty()) {
    OT_ASSIGN_OR_RETURN(slug, labidentity::PersonalWorkbenchSlug({.Email = caller.Email(),
                                                                  .UserRootDomain = root_domain,
                                                                  .LabDomain = home->Domain,
                                                                  .UID = caller.UserID(),
                                                                  .Collides = taken}));
  } else {
    // The user ID must itself parse as a slug. There is no alternative to fall back on, so a
    // collision ends the call.
    OT_ASSIGN_OR_RETURN(slug, labidentity::ParseWorkbenchSlug(caller.UserID()));
    if (taken(slug)) return Fail(Error::From(models::ErrAlreadyExists));
  }
  input.Params = {.LabID = home->ID,
                  .Slug = slug,
                  .Kind = models::WorkbenchPersonal,
                  .OwnerUserID = caller.UserID(),
                  .LifecycleState = {}};
  return input;
}

// Turns each source into an Input without writing anything, so an error from here needs no
// rollback.
Result<Service::Input> Service::normalize(const Context& ctx, const ProvisionSource& source) const {
  if (const auto* personal = std::get_if<PersonalProvision>(&source)) return normalizePersonal(ctx, *personal);
  if (const auto* requested = std::get_if<RequestedProvision>(&source)) {
    OT_ASSIGN_OR_RETURN(models::Lab lab, deps_.Labs->GetByID(ctx, requested->LabID));
    // A zero lab ID in the parameters means "not given" and passes; ProvisionWorkbench later sets
    // it from the lab row.
    if (!requested->Params.LabID.IsZero() && requested->Params.LabID != lab.ID) {
      return Fail(Error::New("workbench: parent ID does not match lab row"));
    }
    // No search for an existing row here: unlike a lab provision, a request does not adopt one,
    // and a slug already in use is left for Create to deal with.
    return Input{.Lab = lab, .Params = requested->Params};
  }
  if (const auto* required = std::get_if<LabProvision>(&source)) {
    OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> benches,
                        deps_.Workbenches->ListByParentID(ctx, required->Lab.ID));
    Input input{.Lab = required->Lab, .Params = required->Params};
    for (const models::Workbench& bench : benches) {
      if (bench.Slug != required->Params.Slug) continue;
      // Kind and owner must both agree before a row is adopted. With dev stored without an owner,
      // a request for dev owned by u-1 ends in ErrAlreadyExists.
      if (bench.Kind != required->Params.Kind || bench.OwnerUserID != required->Params.OwnerUserID) {
        return Fail(Error::From(models::ErrAlreadyExists));
      }
      input.Existing = bench;
    }
    return input;
  }
  return Fail(Error::New("workbench: unknown provision source"));
}

// Returns true if this call made the folder and false if it was there already. The caller needs
// the difference, since a rollback may remove just a folder of its own making.
Result<bool> Service::ensureFolder(const models::Lab& lab, const models::Workbench& workbench) const {
  OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::WorkbenchTarget{lab, workbench}));
  // Refuse a link before making anything, so that no folder is made where a link leads.
  OT_ASSIGN_OR_RETURN(FolderKind before, InspectBelow(deps_.Root, folder));
  if (before == FolderKind::Link) return Fail(printfmt::Errorf("workbench folder %s: a link stands on its path", folder));
  OT_ASSIGN_OR_RETURN(bool made, makeDir_(folder));
  // Looks again after making the folder, because success depends on what now stands on the path,
  // and that may have changed since the first look.
  OT_ASSIGN_OR_RETURN(FolderKind after, InspectBelow(deps_.Root, folder));
  switch (after) {
    case FolderKind::Folder:
      return made;
    case FolderKind::Link:
      return Fail(printfmt::Errorf("workbench folder %s: a link stands on its path", folder));
    case FolderKind::NotFolder:
      return Fail(printfmt::Errorf("workbench folder %s: not a folder", folder));
    case FolderKind::Absent:
      return Fail(printfmt::Errorf("workbench folder %s: not there after it was made", folder));
  }
  return Fail(printfmt::Errorf("workbench folder %s: unknown folder kind", folder));
}

// Undoes a failed creation, folder first and row second. If the folder cannot be removed the row
// stays, because RecoverWorkbenches finds leftovers through their rows. It returns the cause alone
// after a full cleanup, otherwise the cause joined with what went wrong here.
Error Service::rollback(const Context& ctx, const Error& cause, const models::Lab& lab, const models::Workbench& row,
                        bool made_folder) const {
  std::optional<Error> failure;
  if (made_folder) {
    Result<std::string> folder = layout_.ContentRoot(layout::WorkbenchTarget{lab, row});
    if (!folder) {
      failure = folder.error();
    } else if (Status removed = removeEmpty_(*folder); !removed.ok()) {
      failure = removed.error();
    }
  }
  if (!failure) {
    Status deleted = deps_.Workbenches->DeleteLifecycle(ctx, row.ID, models::LifecycleCreating);
    if (deleted.ok()) return cause;
    failure = deleted.error();
  }
  std::vector<Error> errors{cause, *failure};
  // Stores why the cleanup failed, not the original cause, since that is what keeps the row
  // around. A failure to store it is added to the returned errors.
  Status recorded = deps_.Workbenches->RecordLifecycleError(ctx, row.ID, models::LifecycleCreating, failure->message());
  if (!recorded.ok()) errors.push_back(recorded.error());
  return Error::Join(std::move(errors));
}

// Claims the row as creating, then makes the folder, then moves the row to ready. In that order,
// an interruption at any point leaves an unsettled row for recovery to find, never a folder
// without a row.
Result<models::ResolvedWorkbench> Service::ProvisionWorkbench(const Context& ctx, const ProvisionSource& source) const {
  OT_ASSIGN_OR_RETURN(Input input, normalize(ctx, source));
  if (input.Empty) return models::ResolvedWorkbench{};

  if (input.Existing) {
    if (!input.Lab.ContentState.Mutable() || !input.Existing->ContentState.Mutable()) {
      return Fail(Error::From(models::ErrContentNotMutable));
    }
    // A failure here is returned without a rollback: the row was there before this call and is not
    // its to delete.
    OT_RETURN_IF_ERROR(ensureFolder(input.Lab, *input.Existing));
    return Resolved(input.Lab, *input.Existing);
  }

  // Must stay ahead of the claim and the create, so that a lab being moved gains no row.
  if (!input.Lab.ContentState.Mutable()) return Fail(Error::From(models::ErrContentNotMutable));
  input.Params.LabID = input.Lab.ID;
  input.Params.LifecycleState = models::LifecycleCreating;
  models::Workbench row;
  if (input.Personal) {
    OT_ASSIGN_OR_RETURN(row, deps_.Workbenches->AcquirePersonal(ctx, input.Params));
    // A row on its way out is not handed back, nor is its folder made again.
    if (row.LifecycleState != models::LifecycleCreating && row.LifecycleState != models::LifecycleReady) {
      return Fail(printfmt::Errorf("create personal workbench: workbench %s is %s: %w", row.ID.String(),
                                row.LifecycleState.String(), Error::From(models::ErrLifecycleConflict)));
    }
  } else {
    OT_ASSIGN_OR_RETURN(row, deps_.Workbenches->Create(ctx, input.Params));
  }
  // A personal claim can return a row that another call has finished since the listing was read;
  // there is nothing left to do for it.
  if (row.LifecycleState == models::LifecycleReady) return Resolved(input.Lab, row);

  // Another call may finish the same personal row while this one fails: its folder and row are
  // then the result, never something to roll back.
  auto fail = [&](const Error& cause, bool made) -> Result<models::ResolvedWorkbench> {
    if (input.Personal) {
      Result<models::Workbench> now = deps_.Workbenches->GetByID(ctx, row.ID);
      if (now && now->LifecycleState == models::LifecycleReady) return Resolved(input.Lab, *now);
    }
    return Fail(rollback(ctx, cause, input.Lab, row, made));
  };

  Result<bool> made = ensureFolder(input.Lab, row);
  // On failure there is no flag to pass on, so the rollback gets false and leaves the path alone.
  // That is what preserves a file standing where the folder should go.
  if (!made) return fail(made.error(), false);

  Result<models::Workbench> ready =
      deps_.Workbenches->TransitionLifecycle(ctx, row.ID, models::LifecycleCreating, models::LifecycleReady);
  // A conflict means the row is no longer creating, as when a concurrent call for the same user
  // got there first. The row is read again instead of treating that as a failure.
  if (!ready && input.Personal && Is(ready.error(), models::ErrLifecycleConflict)) {
    ready = deps_.Workbenches->GetByID(ctx, row.ID);
  }
  if (!ready) {
    const char* what = input.Personal ? "create personal workbench" : "create workbench";
    return fail(printfmt::Errorf("%s: finalizing lifecycle: %w", what, ready.error()), *made);
  }
  return Resolved(input.Lab, *ready);
}

// Clears up the rows that interrupted calls left in creating or deleting. A failure on one row is
// noted and the loop goes on to the next; only a failure to read the two lists ends the run early.
Status Service::RecoverWorkbenches(const Context& ctx) const {
  OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> unsettled, deps_.Workbenches->ListUnsettled(ctx));
  OT_ASSIGN_OR_RETURN(std::vector<models::Lab> unsettled_labs, deps_.Labs->ListUnsettled(ctx));
  std::vector<Error> errors;
  // The row stores the bare failure, while the returned error also names the workbench.
  auto record = [&](const models::Workbench& bench, const Error& failure) {
    Error wrapped = printfmt::Errorf("recover workbench %s: %w", bench.ID.String(), failure);
    Status recorded = deps_.Workbenches->RecordLifecycleError(ctx, bench.ID, bench.LifecycleState, failure.message());
    errors.push_back(recorded.ok() ? wrapped : Error::Join({wrapped, recorded.error()}));
  };
  for (const models::Workbench& bench : unsettled) {
    models::Lab lab;
    // The lab may itself be unsettled, so that list is searched first and GetByID serves for the
    // rest.
    auto it = std::find_if(unsettled_labs.begin(), unsettled_labs.end(),
                           [&](const models::Lab& l) { return l.ID == bench.LabID; });
    if (it != unsettled_labs.end()) {
      lab = *it;
    } else {
      Result<models::Lab> ready = deps_.Labs->GetByID(ctx, bench.LabID);
      if (!ready) {
        record(bench, ready.error());
        continue;
      }
      lab = *ready;
    }
    Result<std::string> folder = layout_.ContentRoot(layout::WorkbenchTarget{lab, bench});
    if (!folder) {
      record(bench, folder.error());
      continue;
    }
    Result<FolderKind> kind = InspectBelow(deps_.Root, *folder);
    if (!kind) {
      record(bench, kind.error());
      continue;
    }
    // Applies to deleting rows alone. A creating row whose path holds a link passes both this
    // block and the next, so the link stays and just the row is deleted.
    if (*kind == FolderKind::Link && bench.LifecycleState == models::LifecycleDeleting) {
      // The folder's path leads through a link: removing "its" tree could reach outside.
      record(bench, printfmt::Errorf("workbench folder %s: a link stands on its path", *folder));
      continue;
    }
    if (*kind == FolderKind::Folder) {
      // A half-created row owns at most the empty folder it made; a half-deleted one its tree.
      Status removed = bench.LifecycleState == models::LifecycleDeleting ? removeTree_(*folder) : removeEmpty_(*folder);
      if (!removed.ok()) {
        record(bench, removed.error());
        continue;
      }
    }
    // Comes after the folder on purpose: if the run stops in between, the row is still listed, and
    // the next run finds the folder absent and deletes the row.
    Status deleted = deps_.Workbenches->DeleteLifecycle(ctx, bench.ID, bench.LifecycleState);
    // A row that is already gone is the wanted outcome, so ErrNotFound is not reported.
    if (!deleted.ok() && !Is(deleted.error(), models::ErrNotFound)) errors.push_back(deleted.error());
  }
  return Joined(std::move(errors));
}

// The handle receives a shared pointer to this service. shared_from_this throws if the service is
// not held by a shared_ptr, which New takes care of.
Workbench Service::NewWorkbench(const models::Lab& lab, const models::Workbench& workbench,
                                const models::Permissions& permissions) const {
  return Workbench(shared_from_this(), lab, workbench, permissions);
}

// Compares addresses, so a workbench made by another Service is not owned even if both use the
// same root. Null gives false.
bool Service::Owns(const Workbench* workbench) const {
  return workbench != nullptr && workbench->service_.get() == this;
}

}  // namespace ot::workbench
