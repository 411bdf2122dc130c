/*
 * Reads and changes lab settings, gathers the joint settings view of one caller, passes user
 * administration on to the users service, and picks out scenarios by workbench kind and age. A
 * lab's name lives both in its manifest file and in its row: UpdateSettings writes the file first
 * and then the row, while ImportName carries a name from the file into the row. Without a users
 * service the user calls fail with one shared error, but SettingsFor returns an empty view.
 */
#include <algorithm>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labmanifest/labmanifest.h"
#include "platform/auth/principal.h"

namespace ot::lab {

// Makes no access check; that is up to the callers. Name comes from DisplayName, so it shows the
// slug where row.Name is empty.
Settings Service::SettingsFromRow(const models::Lab& row) {
  return {.ID = row.ID.String(),
          .Name = row.DisplayName(),
          .Domain = row.Domain,
          .RootDomain = row.RootDomain,
          .AllowPublicAccess = row.AllowPublicAccess,
          .AllowPublicAIUse = row.AllowPublicAIUse,
          .AllowDomainAIUse = row.AllowDomainAIUse,
          .Repo = row.Repo,
          .Bucket = row.Bucket};
}

Result<Settings> Service::Settings(const models::Lab& record, const models::Actor& a) const {
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  return SettingsFromRow(record);
}

// The checks come first, so a refused patch leaves both file and database untouched. If the row
// update fails after that, the manifest already holds the new name, and ImportName can bring it
// into the row. The pair carries the new row for the Lab object to keep and the view for the
// caller.
Result<std::pair<models::Lab, lab::Settings>> Service::UpdateSettings(const Context& ctx, const models::Lab& record,
                                                                      const models::Actor& a,
                                                                      const SettingsPatch& patch) const {
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  // The remote and the bucket receive the lab's token and bucket key: only administrators
  // point them elsewhere.
  bool moves_content = (patch.Repo && *patch.Repo != record.Repo) || (patch.Bucket && *patch.Bucket != record.Bucket);
  if (moves_content && !a.Principal().Admin()) return Fail(Error::From(auth::ErrInsufficientTier));

  std::optional<std::string> name;
  if (patch.Name) {
    name = Trimmed(*patch.Name);
    // A name of blanks only falls back to the slug: "   " on the lab acme stores "acme" in both
    // places.
    if (name->empty()) name = record.Slug.String();
    OT_RETURN_IF_ERROR(writeManifestName(record, *name));
  }
  // Repo and bucket are stored exactly as the patch holds them.
  models::UpdateLabPatch update;
  update.Name = name;
  update.Repo = patch.Repo;
  update.Bucket = patch.Bucket;
  update.AllowPublicAccess = patch.AllowPublicAccess;
  update.AllowPublicAIUse = patch.AllowPublicAIUse;
  update.AllowDomainAIUse = patch.AllowDomainAIUse;
  OT_ASSIGN_OR_RETURN(models::Lab row, deps_.Labs->Update(ctx, record.ID, update));
  // Has to be built before row is moved into the pair.
  lab::Settings view = SettingsFromRow(row);
  return std::pair{std::move(row), std::move(view)};
}

// Loads the manifest before saving it, so that a rename keeps the rest, such as the presets. A lab
// that has no manifest yet gets one with its slug as id.
Status Service::writeManifestName(const models::Lab& record, const std::string& name) const {
  OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::LabTarget{record}));
  labmanifest::LabManifest manifest;
  manifest.ID = record.Slug.String();
  if (auto loaded = labmanifest::Load(folder)) manifest = std::move(*loaded);
  manifest.Name = name;
  return labmanifest::Save(folder, manifest);
}

// Returns the row to go on with: the given one when there is nothing to import, otherwise the
// updated one.
Result<models::Lab> Service::ImportName(const Context& ctx, const models::Lab& record) const {
  OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::LabTarget{record}));
  auto manifest = labmanifest::Load(folder);
  if (!manifest) {
    // A lab without a manifest is normal. Other read errors are reported, since passing over them
    // would hide a damaged file.
    if (Is(manifest.error(), files::ErrMissing)) return record;
    return Fail(printfmt::Errorf("lab %s: reading its name: %w", record.Slug.String(), manifest.error()));
  }
  // An empty name in the file does not erase a stored one. The comparison uses the stored Name and
  // not DisplayName, so a manifest that names the lab by its slug is still written to a row
  // without a name.
  if (manifest->Name.empty() || manifest->Name == record.Name) return record;
  models::UpdateLabPatch rename;
  rename.Name = manifest->Name;
  auto updated = deps_.Labs->Update(ctx, record.ID, rename);
  if (!updated) return Fail(printfmt::Errorf("lab %s: recording its name: %w", record.Slug.String(), updated.error()));
  return *updated;
}

// Fills up to three sections, depending on whether the caller is an administrator, has a root
// domain and is signed in. A failed administrator listing only leaves its section out, but an
// error in the domain or user section fails the whole call.
Result<UnifiedSettings> Service::SettingsFor(const Context& ctx, const models::Actor& a) const {
  UnifiedSettings view;
  if (!deps_.UserService) return view;
  auth::Principal principal = a.Principal();
  if (principal.Admin()) {
    // The administrator section is a courtesy: when it cannot be listed it is left out.
    if (auto admins = deps_.UserService->AdminUsers(ctx, principal)) view.Admin = AdminView{std::move(*admins)};
  }
  std::string root = principal.RootDomain();
  if (!root.empty()) {
    DomainView domain{.Domain = root};
    OT_ASSIGN_OR_RETURN(std::vector<models::Lab> rows, deps_.Labs->List(ctx));
    for (const models::Lab& row : rows) {
      // The comparison is exact, so a row stored with "ACME.com" is not listed for a caller from
      // "acme.com".
      if (row.RootDomain != root) continue;
      OT_ASSIGN_OR_RETURN(lab::CredentialHints hints, CredentialHints(row, a));
      domain.Labs.push_back({.Settings = SettingsFromRow(row),
                             .Credentials = std::move(hints),
                             .SyncStatus = GitStatusFor(row, a).first});
    }
    // List puts the default lab first; sorting by id keeps the order the same when the default
    // changes.
    std::stable_sort(domain.Labs.begin(), domain.Labs.end(),
                     [](const DomainLabView& x, const DomainLabView& y) { return x.Settings.ID < y.Settings.ID; });
    OT_ASSIGN_OR_RETURN(domain.Members, deps_.UserService->ListUsersForDomain(ctx, root));
    view.Domain = std::move(domain);
  }
  if (!principal.Anonymous()) {
    OT_ASSIGN_OR_RETURN(view.User, deps_.UserService->GetUserSettings(principal.UserID()));
  }
  return view;
}

namespace {
Error NoUserService() { return Error::New("lab: no users service is configured"); }
}  // namespace

Result<users::UserSettings> Service::UserSettings(const models::Actor& a) const {
  if (!deps_.UserService) return Fail(NoUserService());
  return deps_.UserService->GetUserSettings(a.Principal().UserID());
}

Result<users::UserSettings> Service::UpdateUserSettings(const models::Actor& a,
                                                        const users::UserSettingsPatch& patch) const {
  if (!deps_.UserService) return Fail(NoUserService());
  return deps_.UserService->UpdateSettings(a.Principal(), patch);
}

Result<std::vector<users::UserRecord>> Service::AdminUsers(const Context& ctx, const models::Actor& a) const {
  if (!deps_.UserService) return Fail(NoUserService());
  return deps_.UserService->AdminUsers(ctx, a.Principal());
}

// Makes no tier check of its own: the caller's principal is passed on so that the users service
// can decide.
Status Service::SetUserTier(const Context& ctx, const models::Actor& a, std::string_view user_id,
                            std::string_view tier) const {
  if (!deps_.UserService) return NoUserService();
  return deps_.UserService->SetUserTier(ctx, a.Principal(), user_id, tier);
}

// Filters what the access store lists for this caller and keeps the order of that list.
Result<std::vector<models::ScenarioID>> Service::PublishedScenarios(const Context& ctx, const models::Actor& a) const {
  if (!deps_.Access) return Fail(Error::New("lab: no access store is configured"));
  OT_ASSIGN_OR_RETURN(auto listed, deps_.Access->ListScenarios(ctx, {.Caller = a.Principal()}));
  std::vector<models::ScenarioID> ids;
  for (const models::ResolvedScenario& s : listed) {
    if (s.Workbench.Kind == models::WorkbenchPublished) ids.push_back(s.Scenario.ID);
  }
  return ids;
}

// Picks dev scenarios deployed at or before now minus max_age. With a max_age of 50 seconds, one
// deployed 100 or exactly 50 seconds ago is returned and one deployed 49 seconds ago is not. A
// max_age of zero also includes one deployed at now itself.
Result<std::vector<models::ScenarioID>> Service::ExpiredDevScenarios(const Context& ctx, const models::Actor& a,
                                                                     models::Time now,
                                                                     std::chrono::nanoseconds max_age) const {
  if (!deps_.Access) return Fail(Error::New("lab: no access store is configured"));
  OT_ASSIGN_OR_RETURN(auto listed, deps_.Access->ListScenarios(ctx, {.Caller = a.Principal()}));
  const models::Time cutoff = now - max_age;
  std::vector<models::ScenarioID> ids;
  for (const models::ResolvedScenario& s : listed) {
    // A scenario never deployed has no age.
    if (s.Workbench.Kind != models::WorkbenchDev || s.Scenario.DeployedAt == models::Time{}) continue;
    if (s.Scenario.DeployedAt <= cutoff) ids.push_back(s.Scenario.ID);
  }
  return ids;
}

}  // namespace ot::lab
