/*
 * Backs the registry's workbench and reconciliation interfaces with plain store rows, folders
 * under the labs root and the two recovery services. A personal provision picks the home lab and a
 * free slug, then goes through the same path as other provisions: find or insert the row, then
 * make its folder. Boot recovery only delegates and joins the errors. The workbench class keeps no
 * mutable state of its own between calls, so what exists is read from the stores again each time.
 */
#include "manage/laboratory/registry/collaborators.h"

#include <filesystem>
#include <system_error>

#include "base/gofmt/gofmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/labenv/labenv.h"
#include "manage/laboratory/labidentity/labidentity.h"

namespace ot::registry {

namespace {
// Root domains are ASCII after registrable-domain folding; compared without letter case.
bool SameDomain(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only and ignores the locale, so "Acme.org" equals "acme.org" while other bytes
    // must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

RowWorkbenches::RowWorkbenches(stores::Set set, std::string root)
    : set_(std::move(set)), layout_(root, labenv::Environment()) {}

Result<models::ResolvedWorkbench> RowWorkbenches::ProvisionWorkbench(const Context& ctx,
                                                                     const lab::ProvisionSource& source) {
  models::Lab lab;
  models::CreateWorkbenchParams params;
  // A request carries only the lab's ID, so the row is loaded and an unknown lab fails here; the
  // other alternative brings the lab record with it.
  if (const auto* requested = std::get_if<lab::RequestedProvision>(&source)) {
    OT_ASSIGN_OR_RETURN(lab, set_.Labs->GetByID(ctx, requested->LabID));
    params = requested->Params;
    // The lab ID in the caller's params is overwritten, so the row cannot land in a lab other than
    // the one resolved.
    params.LabID = lab.ID;
  } else {
    const auto& provision = std::get<lab::LabProvision>(source);
    lab = provision.Lab;
    params = provision.Params;
    params.LabID = lab.ID;
  }
  OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> existing, set_.Workbenches->ListByParentID(ctx, lab.ID));
  std::optional<models::Workbench> row;
  for (const models::Workbench& wb : existing) {
    if (wb.Slug != params.Slug) continue;
    // A slug taken by another kind or owner is a conflict; a full match is adopted, which makes a
    // repeated provision return the same row.
    if (wb.Kind != params.Kind || wb.OwnerUserID != params.OwnerUserID)
      return Fail(Error::From(models::ErrAlreadyExists));
    row = wb;
  }
  if (!row) {
    params.LifecycleState = models::LifecycleReady;
    OT_ASSIGN_OR_RETURN(row, set_.Workbenches->Create(ctx, params));
  }
  // The row comes before its folder. If the folder fails, the row stays, and repeating the same
  // provision adopts it and tries the folder again; a folder that already exists is no error.
  OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::WorkbenchTarget{lab, *row}));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail(gofmt::Errorf("creating workbench folder %q: %s", folder, ec.message()));
  return models::ResolvedWorkbench{.Lab = lab, .Workbench = *row, .Permissions = {.Read = true, .Write = true}};
}

Result<models::Workbench> RowWorkbenches::MoveWorkbench(const Context&, const models::ResolvedWorkbench&,
                                                        const models::Slug&) {
  return Fail(Error::New("workbench moves are not built"));
}

Status RowWorkbenches::ProvisionPersonal(const Context& ctx, const auth::Principal& principal) {
  std::string root = principal.RootDomain();
  // An empty root must stop here: SameDomain finds two empty strings equal, so it would match a
  // lab without a root domain.
  if (principal.UserID().empty() || root.empty()) return {};
  OT_ASSIGN_OR_RETURN(std::vector<models::Lab> labs, set_.Labs->List(ctx));
  const models::Lab* home = nullptr;
  for (const models::Lab& lab : labs) {
    if (SameDomain(lab.RootDomain, root)) {
      home = &lab;
      break;
    }
  }
  if (!home) return {};
  OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> existing, set_.Workbenches->ListByParentID(ctx, home->ID));
  for (const models::Workbench& wb : existing) {
    // Matched by kind and owner, not by slug, so a user whose workbench has any other slug does
    // not get a second one.
    if (wb.Kind == models::WorkbenchPersonal && wb.OwnerUserID == principal.UserID()) return {};
  }
  std::string email = principal.Email();
  labidentity::PersonalWorkbenchInput input;
  input.Email = email;
  input.UserRootDomain = root;
  input.LabDomain = home->Domain;
  input.UID = principal.UserID();
  // Checks workbenches of every kind: a dev workbench called "ada" also rules out "ada" here,
  // which ProvisionWorkbench would otherwise refuse as a conflict.
  input.Collides = [&](const models::Slug& slug) {
    for (const models::Workbench& wb : existing) {
      if (wb.Slug == slug) return true;
    }
    return false;
  };
  OT_ASSIGN_OR_RETURN(models::Slug slug, labidentity::PersonalWorkbenchSlug(input));
  models::CreateWorkbenchParams params;
  params.Slug = slug;
  params.Kind = models::WorkbenchPersonal;
  params.OwnerUserID = principal.UserID();
  // The params carry no lab ID; ProvisionWorkbench fills it in from the lab passed beside them.
  OT_ASSIGN_OR_RETURN(models::ResolvedWorkbench made, ProvisionWorkbench(ctx, lab::LabProvision{*home, params}));
  (void)made;
  return {};
}

RecoveryOnly::RecoveryOnly(std::shared_ptr<labscenario::Service> scenarios, std::shared_ptr<lab::Service> labs)
    : scenarios_(std::move(scenarios)), labs_(std::move(labs)) {}

Status RecoveryOnly::Boot(const Context& ctx) {
  // Labs are recovered even when scenario recovery failed, so one boot can report both errors.
  std::vector<Error> failures;
  if (Status s = scenarios_->Recover(ctx); !s.ok()) failures.push_back(s.error());
  if (Status s = labs_->RecoverLabs(ctx); !s.ok()) failures.push_back(s.error());
  if (failures.empty()) return {};
  return Fail(Error::Join(std::move(failures)));
}

Status RecoveryOnly::Lab(const Context&, const models::Slug&) { return {}; }

Status RecoveryOnly::Moves(const Context&) { return Fail(Error::New("reconciliation of content moves is not built")); }

}  // namespace ot::registry
