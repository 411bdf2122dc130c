// Live objects of an actor, row listings, and the lab operations forwarded to the lab service.
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/principal.h"

namespace ot::registry {

// The scenario once its open has passed the content stage: the fresh row when this call waited
// for the open, the caller's copy otherwise.
labscenario::Scenario Registry::openAtContentStage(const Context& ctx, const models::ResolvedScenario& resolved) {
  // Only the scenario row can be newer than the actor: lab, workbench and permissions come from
  // `resolved` either way, so a change to them since the actor was built does not show.
  std::optional<models::Scenario> fresh = openScenario(ctx, OpenRows{resolved}, OpenStage::kContent);
  return scenarios_->NewScenario(resolved.Lab, resolved.Workbench, fresh.value_or(resolved.Scenario),
                                 resolved.Permissions);
}

// Turns the rows an actor holds into live objects. A field is filled only when the actor has that
// row, so an actor without a target gets four null pointers and still succeeds.
Result<LabObjects> Registry::NewLabObjects(const Context& ctx, const models::Actor& actor) {
  if (!actor.Built()) return Fail(Error::From(models::ErrActorNotBuilt));
  models::ActorObjects held = actor.Objects();
  LabObjects live;
  if (held.Lab) live.Lab = std::make_shared<lab::Lab>(lab_service_->NewLab(*held.Lab));
  if (held.Workbench) {
    live.Workbench = std::make_shared<workbench::Workbench>(
        workbenches_->NewWorkbench(held.Workbench->Lab, held.Workbench->Workbench, held.Workbench->Permissions));
  }
  if (held.Scenario) live.Scenario = std::make_shared<labscenario::Scenario>(openAtContentStage(ctx, *held.Scenario));
  if (held.Experiment) {
    // A failed lookup returns from the whole call, so the caller never gets a partly filled set,
    // though the open of the scenario above has already been asked for.
    OT_ASSIGN_OR_RETURN(live.Experiment, experimentByID(ctx, held.Experiment->ScenarioID, held.Experiment->ID));
  }
  return live;
}

namespace {

// The names of the sub-folders of `dir`; empty when it is missing or unreadable (a warning
// names a folder that exists but cannot be read).
std::set<std::string> ScanFolders(const std::string& dir, log::Logger& logger) {
  std::set<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) {
    // Copied at once, because later library calls, the logger's included, may overwrite errno.
    int err = errno;
    // A missing folder gives an empty set without a warning. Other failures, such as ENOTDIR when
    // the path is a plain file, give the same empty set but are logged.
    if (err != ENOENT) {
      logger.Warn("listing scenarios: scanning workbench directory", {{"dir", dir}, {"error", std::strerror(err)}});
    }
    return names;
  }
  while (dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not fill in d_type, so the type is then asked for by path.
    // symlink_status does not follow links, so a link to a folder is left out here just as DT_LNK
    // is above; if the query fails, the entry does not count as a folder.
    if (entry->d_type == DT_UNKNOWN) {
      std::error_code ec;
      folder = std::filesystem::is_directory(std::filesystem::symlink_status(dir + "/" + name, ec));
    }
    if (folder) names.insert(std::move(name));
  }
  ::closedir(handle);
  return names;
}

}  // namespace

// Starts from the rows the principal may see and keeps those whose content state and folder allow
// it, in the order of the rows. Folders are checked by name against one scan of their parent, so
// many scenarios in one workbench cost one directory read.
Result<std::vector<labscenario::Scenario>> Registry::ListRowScenarios(const Context& ctx, const models::Actor& actor) {
  OT_ASSIGN_OR_RETURN(std::vector<models::ResolvedScenario> rows,
                      stores_.Access->ListScenarios(ctx, stores::ListScenariosParams{actor.Principal()}));
  // One scan per parent folder per call; looked up, never iterated.
  std::unordered_map<std::string, std::set<std::string>> scanned;
  std::vector<labscenario::Scenario> listed;
  for (const models::ResolvedScenario& row : rows) {
    // Must come before the dev case below, which would list a missing scenario that was never
    // opened here.
    if (row.Scenario.ContentState == models::ContentMissing) continue;
    labscenario::Scenario live = scenarios_->NewScenario(row.Lab, row.Workbench, row.Scenario, row.Permissions);
    // A dev scenario never opened here is listed as its row says: its folder appears on open.
    if (row.Workbench.Kind == models::WorkbenchDev && !scenarioOpened(row.Scenario.ID)) {
      listed.push_back(std::move(live));
      continue;
    }
    // A scenario whose folder cannot be worked out is left out, and the rest are still listed.
    Result<std::string> folder = scenarios_->ScenarioRoot(live);
    if (!folder || folder->empty()) continue;
    // For a folder /r/dev/flock the parent /r/dev is scanned and "flock" is looked up in the
    // result. The path must not end in a slash, or the file name would be empty and never match.
    std::filesystem::path path(*folder);
    std::string parent = path.parent_path().string();
    auto it = scanned.find(parent);
    if (it == scanned.end()) {
      if (scan_hook_) scan_hook_(parent);
      // The result is stored even when it is empty, so an unreadable folder is tried, and warned
      // about, once per call however many scenarios it should hold.
      it = scanned.emplace(parent, ScanFolders(parent, logger())).first;
    }
    if (it->second.contains(path.filename().string())) listed.push_back(std::move(live));
  }
  return listed;
}

Result<std::pair<std::vector<workbench::Workbench>, std::map<models::WorkbenchID, models::Permissions>>>
Registry::ListRowWorkbenches(const Context& ctx, const models::Actor& actor) const {
  OT_ASSIGN_OR_RETURN(std::vector<models::ResolvedWorkbench> rows,
                      stores_.Access->ListWorkbenches(ctx, stores::ListScenariosParams{actor.Principal()}));
  std::pair<std::vector<workbench::Workbench>, std::map<models::WorkbenchID, models::Permissions>> out;
  for (models::ResolvedWorkbench& row : rows) {
    // Keyed by workbench ID, so the caller can find the permissions without relying on the order
    // of the list.
    out.second[row.Workbench.ID] = row.Permissions;
    out.first.push_back(workbenches_->NewWorkbench(row.Lab, row.Workbench, row.Permissions));
  }
  return out;
}

Result<std::pair<lab::Lab, lab::Settings>> Registry::ProvisionLab(const Context& ctx, const models::Actor& actor,
                                                                  const lab::CreateSpec& spec) const {
  OT_ASSIGN_OR_RETURN(lab::ProvisionedLab made, lab_service_->ProvisionLab(ctx, actor, spec));
  return std::pair<lab::Lab, lab::Settings>{lab_service_->NewLab(made.Lab), made.Settings};
}

Result<lab::Lab> Registry::LabBySlug(const Context& ctx, const models::Slug& slug) const {
  return lab_service_->LabBySlug(ctx, slug);
}

Result<lab::Lab> Registry::CreateLab(const Context& ctx, const models::CreateLabParams& params) const {
  return lab_service_->CreateLab(ctx, params);
}

Result<std::vector<lab::Lab>> Registry::Labs(const Context& ctx, const models::Actor& actor) const {
  // The tier is checked before the service is called, so a caller below admin gets the error and
  // no labs are read.
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  return lab_service_->Labs(ctx);
}

Status Registry::DeleteLab(const Context& ctx, const models::Actor& actor, const models::LabID& id) const {
  // As in Labs, the check has to come first: a deletion could not be taken back by an error
  // returned later.
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  return lab_service_->DeleteLab(ctx, id);
}

Status Registry::MoveContent(const Context& ctx, const lab::ContentTarget& target, const models::Slug& slug) const {
  return lab_service_->MoveContent(ctx, target, slug);
}

Status Registry::ReconcileContentMoves(const Context& ctx) const { return reconciler_->Moves(ctx); }

Status Registry::ReconcileRowContent(const Context& ctx, const models::Slug& lab) const {
  return reconciler_->Lab(ctx, lab);
}

}  // namespace ot::registry
