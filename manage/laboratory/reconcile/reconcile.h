// Keeps the rows of the lab hierarchy and the folders under the labs root in agreement. Folders
// change outside the database (a sync brings and removes them, a process stops half-way), so
// rows are reconciled with the disk rather than assumed to match it.
//
//   OT_ASSIGN_OR_RETURN(reconcile::Service rec, reconcile::New(std::move(deps)));
//   OT_RETURN_IF_ERROR(rec.Boot(ctx));                       // once, before any lab is served
//   Status synced = rec.Lab(ctx, *models::ParseSlug("acme"));  // after each sync of the lab
//   Status opened = rec.Scenario(ctx, lab, bench, row, reconcile::ScenarioAndExperiments{});
//
// Boot finishes pending moves, then runs the scenario, workbench, lab and lab experiment
// recoveries, in that order, each even when an earlier step failed. Lab imports the "dev" and
// "published" workbench folders, scenario folders and experiment folders that have no rows,
// re-reads scenario rows that are invalid or missing, and marks rows whose folders are gone.
// Scenario marks one scenario (and its experiments) present or missing.
//
// Every folder here is outside input (a checkout or a bucket brought it): entries are
// classified with lstat, so a link is never a workbench, scenario or experiment folder and
// nothing outside the labs root is imported or compiled; configs are found and compiled through
// the safe readers of the scenario file and compile packages. One bad folder never hides the
// others: failures are collected and returned joined, in the order they happened. Folders a
// move has not finished with (the pending slug of a row, a subtree whose row is moving) are left
// to the move.
//
// Thread safety: the service holds no lock and no state beyond its dependencies; it relies on
// the stores' single-statement upserts and state changes. Every write is an upsert, a state set
// or an insert that ignores duplicates, so runs may repeat and overlap. The dependencies must
// outlive the service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/caller.h"
#include "data/models/records.h"
#include "data/pg/stores/experiment_store.h"
#include "data/pg/stores/lab_store.h"
#include "data/pg/stores/move_store.h"
#include "data/pg/stores/scenario_store.h"
#include "data/pg/stores/workbench_store.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/layout/layout.h"

namespace ot::lab {
class Service;
}
namespace ot::labscenario {
class Service;
}
namespace ot::workbench {
class Service;
}

namespace ot::reconcile {

// What reconciliation needs of the scenario service: its boot recovery.
class ScenarioLifecycle {
 public:
  virtual ~ScenarioLifecycle() = default;
  virtual Status Recover(const Context& ctx) = 0;
};
// What it needs of the workbench service.
class WorkbenchLifecycle {
 public:
  virtual ~WorkbenchLifecycle() = default;
  virtual Status RecoverWorkbenches(const Context& ctx) = 0;
};
// What it needs of the lab service: the boot recovery of labs, and the lab's name refreshed from
// its lab manifest (the record to go on with, also when the refresh failed).
class LabLifecycle {
 public:
  virtual ~LabLifecycle() = default;
  virtual Status RecoverLabs(const Context& ctx) = 0;
  virtual Result<models::Lab> ImportName(const Context& ctx, const models::Lab& record) = 0;
};

// The real services behind the three interfaces.
std::shared_ptr<ScenarioLifecycle> FromScenarioService(std::shared_ptr<labscenario::Service> service);
std::shared_ptr<WorkbenchLifecycle> FromWorkbenchService(std::shared_ptr<workbench::Service> service);
std::shared_ptr<LabLifecycle> FromLabService(std::shared_ptr<lab::Service> service);

struct Dependencies {
  std::string Root;  // the labs root
  std::shared_ptr<stores::LabStore> Labs;
  std::shared_ptr<stores::WorkbenchStore> Workbenches;
  std::shared_ptr<stores::ScenarioStore> Scenarios;
  std::shared_ptr<stores::ExperimentStore> Experiments;
  std::shared_ptr<stores::MoveStore> Moves;
  std::shared_ptr<const contentmove::Service> ContentMoves;
  std::shared_ptr<reconcile::ScenarioLifecycle> ScenarioLifecycle;    // required
  std::shared_ptr<reconcile::WorkbenchLifecycle> WorkbenchLifecycle;  // required
  std::shared_ptr<reconcile::LabLifecycle> LabLifecycle;              // required
  // Optional: whether this process has the scenario open.
  std::function<bool(const models::ScenarioID&)> Opened;
  // Optional: publishes a change to the registry's listener.
  std::function<void(const models::Change&)> Changed;
};

// How much of a scenario is reconciled.
struct ScenarioOnly {};
struct ScenarioAndExperiments {};
// std::monostate is no scope and is refused after the scenario's own state was set.
using ScenarioScope = std::variant<std::monostate, ScenarioOnly, ScenarioAndExperiments>;

class Service {
 public:
  Status Boot(const Context& ctx) const;
  Status Moves(const Context& ctx) const;
  Status Lab(const Context& ctx, const models::Slug& lab) const;
  Status Scenario(const Context& ctx, const models::Lab& lab, const models::Workbench& workbench,
                  const models::Scenario& scenario, const ScenarioScope& scope) const;

 private:
  friend Result<Service> New(Dependencies deps);
  explicit Service(Dependencies deps);

  Status movesOf(const Context& ctx, const models::Lab* only, const std::vector<models::MoveIntent>& pending) const;
  Result<std::vector<models::Workbench>> importWorkbenches(const Context& ctx, const models::Lab& lab) const;
  Status importScenarios(const Context& ctx, const models::Lab& lab, const models::Workbench& workbench) const;
  Status importExperiments(const Context& ctx, const models::Scenario& scenario, const std::string& folder) const;
  Status markExperiments(const Context& ctx, const models::Lab& lab, const models::Workbench& workbench,
                         const models::Scenario& scenario) const;
  bool folderOnDisk(const models::Lab& lab, const models::Workbench& workbench, const models::Scenario& scenario) const;

  Dependencies deps_;
  layout::Resolver layout_;
};

// "reconcile: root and hierarchy lifecycles are required" without the root or a lifecycle.
Result<Service> New(Dependencies deps);

}  // namespace ot::reconcile
