// The workbench service: provisions workbenches (row "creating", then the folder, then the row
// "ready", rolled back on failure), removes rows an earlier process left unsettled, and makes the
// live workbench through which callers list, read, deploy and validate scenarios and move the
// workbench's content.
//
//   OT_ASSIGN_OR_RETURN(std::shared_ptr<workbench::Service> benches, workbench::Service::New(deps));
//   OT_ASSIGN_OR_RETURN(models::ResolvedWorkbench mine,
//                       benches->ProvisionWorkbench(ctx, workbench::PersonalProvision{principal}));
//   if (mine.Lab.ID.IsZero()) { /* no home lab: nothing to provision */ }
//   workbench::Workbench live = benches->NewWorkbench(mine.Lab, mine.Workbench, mine.Permissions);
//   OT_ASSIGN_OR_RETURN(std::vector<labscenario::Scenario> scenarios, live.Scenarios(ctx));
//
// Folders are made only where none stood: provisioning adopts an existing folder (a checkout may
// bring a personal or dev folder full of scenarios) and a rollback or the recovery of a
// half-created row removes only an empty folder the provisioning made; the recovery of a
// half-deleted row removes its folder tree (links removed, never followed). A folder that is a
// link, or a lab folder that is one, is refused as a workbench folder.
//
// Errors are models' sentinels: ErrNotFound for records the caller may not read or that do not
// exist, ErrAlreadyExists for a slug taken by another workbench, ErrReadOnly without write
// permission, ErrContentNotMutable while the lab or workbench content is moving, missing or in
// conflict. Store failures keep their own messages.
//
// Thread safety: the Service holds no lock and may be used from any thread; concurrent
// provisioning of one personal workbench converges on one row and one folder through the
// store's claim of the slug. A live Workbench is a value used from one thread at a time;
// MoveContent replaces its record. Live workbenches keep their service alive.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/actor.h"
#include "data/models/quickstart.h"
#include "data/models/records.h"
#include "data/pg/stores/lab_store.h"
#include "data/pg/stores/scenario_store.h"
#include "data/pg/stores/workbench_store.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/layout/layout.h"
#include "manage/laboratory/scenario/scenario.h"
#include "platform/auth/principal.h"

namespace ot::workbench {

// All six are required.
struct Dependencies {
  std::string Root;  // the labs root
  std::shared_ptr<stores::LabStore> Labs;
  std::shared_ptr<stores::WorkbenchStore> Workbenches;
  std::shared_ptr<stores::ScenarioStore> Scenarios;
  std::shared_ptr<labscenario::Service> ScenarioLifecycle;
  std::shared_ptr<const contentmove::Service> ContentMoves;
};

// The caller's own workbench in the caller's home lab.
struct PersonalProvision {
  auth::Principal Caller;
};
// A new workbench with these parameters in the lab with that id (a zero lab id in the
// parameters is filled in; another one is refused).
struct RequestedProvision {
  models::LabID LabID;
  models::CreateWorkbenchParams Params;
};
// A workbench the lab requires; an existing one of the same slug, kind and owner is adopted.
struct LabProvision {
  models::Lab Lab;
  models::CreateWorkbenchParams Params;
};
// std::monostate is no source and is refused.
using ProvisionSource = std::variant<std::monostate, PersonalProvision, RequestedProvision, LabProvision>;

// Makes the folder (and its parents, 0755); true when this call made it, false when a folder
// already stood there.
using MakeDirFunc = std::function<Result<bool>(const std::string& path)>;
// Removes a folder: the empty one a provisioning made, or a whole tree.
using RemoveFunc = std::function<Status(const std::string& path)>;

Result<bool> MakeDir(const std::string& path);
// Removes the folder when it is an empty folder; a missing one, a non-empty one and anything
// that is no folder are left alone without error.
Status RemoveEmptyDir(const std::string& path);
// Removes the tree, links removed and never followed; a missing path is no error.
Status RemoveTree(const std::string& path);

// What stands at a path below the labs root, looked at one segment at a time from the root
// without following links: a link anywhere below the root makes it Link, a file or device on
// the way NotFolder. A path that is not below the root is an error, as is a failed lstat other
// than "not there".
enum class FolderKind { Absent, Folder, NotFolder, Link };
Result<FolderKind> InspectBelow(const std::string& root, const std::string& path);

class Service;

// A live workbench: copies of the lab and workbench records with the caller's permissions,
// bound to the service that made it.
class Workbench {
 public:
  models::WorkbenchID ID() const { return workbench_.ID; }
  models::Slug Slug() const { return workbench_.Slug; }
  models::Lab LabRecord() const { return lab_; }
  models::Workbench Record() const { return workbench_; }
  models::Permissions Permissions() const { return permissions_; }
  // The workbench folder; empty when the records' slugs are unsafe as folder names.
  std::string ContentRoot() const;

  // Needs Read: the scenario of this workbench with that id, else ErrNotFound.
  Result<labscenario::Scenario> ScenarioByID(const Context& ctx, const models::ScenarioID& id) const;
  // Needs Read: the ready scenarios, newest deployment first.
  Result<std::vector<labscenario::Scenario>> Scenarios(const Context& ctx) const;
  // Needs Write: deploys onto this workbench through the scenario service.
  Result<labscenario::Scenario> DeployScenario(const Context& ctx, const labscenario::DeploySource& source) const;
  // Needs Write: the scenario package assembled from a quickstart plan, for the caller to deploy;
  // nothing is deployed or written. A failure reads "assembling a quickstart package: ...".
  Result<models::QuickstartPackage> AssembleQuickstart(const models::QuickstartPlan& plan) const;
  // Needs Write: moves the workbench to the slug and refreshes the held record.
  Status MoveContent(const Context& ctx, const models::Slug& slug);
  // Validates the source for this workbench on behalf of the actor: the actor must have
  // resolved this workbench and may read it, and an editing buffer must name the actor's
  // resolved scenario of this workbench (else ErrNotFound, nothing validated). A buffer is
  // read against that scenario's folder. Refused content is a labscenario::ValidationError.
  Result<content::Validated> ValidateScenario(const models::Actor& actor, const content::Source& source) const;

 private:
  friend class Service;
  Workbench(std::shared_ptr<const Service> service, models::Lab lab, models::Workbench workbench,
            models::Permissions permissions);

  std::shared_ptr<const Service> service_;
  models::Lab lab_;
  models::Workbench workbench_;
  models::Permissions permissions_;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  // "workbench: root, concrete stores, and scenario lifecycle are required" when the root is
  // empty or a dependency is absent.
  static Result<std::shared_ptr<Service>> New(Dependencies deps);

  // Row, folder, row ready; the result has read and write permissions. A personal source whose
  // caller has no home lab gives an empty result (zero lab id) and no error.
  Result<models::ResolvedWorkbench> ProvisionWorkbench(const Context& ctx, const ProvisionSource& source) const;
  // Removes every workbench row left "creating" or "deleting", continuing after failures
  // ("recover workbench %s: %w", recorded on the row); one joined error.
  Status RecoverWorkbenches(const Context& ctx) const;

  Workbench NewWorkbench(const models::Lab& lab, const models::Workbench& workbench,
                         const models::Permissions& permissions) const;
  // The workbench was made by this service.
  bool Owns(const Workbench* workbench) const;

  const layout::Resolver& Layout() const { return layout_; }
  const Dependencies& Deps() const { return deps_; }

  // For tests: the folder operations.
  void SetMakeDir(MakeDirFunc make) { makeDir_ = std::move(make); }
  void SetRemoveEmptyDir(RemoveFunc remove) { removeEmpty_ = std::move(remove); }
  void SetRemoveTree(RemoveFunc remove) { removeTree_ = std::move(remove); }

 private:
  explicit Service(Dependencies deps);
  struct Input;
  Result<Input> normalize(const Context& ctx, const ProvisionSource& source) const;
  Result<Input> normalizePersonal(const Context& ctx, const PersonalProvision& source) const;
  // The workbench folder, made when absent and checked to be a real folder: whether it was made.
  Result<bool> ensureFolder(const models::Lab& lab, const models::Workbench& workbench) const;
  Error rollback(const Context& ctx, const Error& cause, const models::Lab& lab, const models::Workbench& row,
                 bool made_folder) const;

  Dependencies deps_;
  layout::Resolver layout_;
  MakeDirFunc makeDir_ = MakeDir;
  RemoveFunc removeEmpty_ = RemoveEmptyDir;
  RemoveFunc removeTree_ = RemoveTree;
};

}  // namespace ot::workbench
