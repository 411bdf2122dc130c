// The rows of `scenarios`: the hierarchy store pattern of lab_store.h, plus registering a
// folder found on disk (Reconcile) and recording whether a scenario's files are missing.
//
//   stores::ScenarioStore scenarios(db);
//   OT_ASSIGN_OR_RETURN(models::Scenario s, scenarios.Create(ctx, {.WorkbenchID = wb, .Slug = slug,
//                                                                  .DeployedAt = now}));
//
// An empty catalog map is stored as {} and read back as the absent (empty) map; absent
// metadata is stored as NULL. A taken slug on Create is ErrAlreadyExists "...: scenario
// <slug>". Every call is one statement under the store deadline; thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/backend/database.h"

namespace ot::stores {

class ScenarioStore {
 public:
  explicit ScenarioStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  Result<models::Scenario> Create(const Context& ctx, const models::CreateScenarioParams& params) const;
  // Inserts a ready row for the folder, or refreshes the stamped facts of the ready row of that
  // workbench and slug (its id, deployed_at, pending slug and move error stay). A row being
  // created or deleted, and a slug that a sibling is moving to, fail with
  // "reconciliation: scenario slug %q: no rows in result set".
  Result<models::Scenario> Reconcile(const Context& ctx, const models::CreateScenarioParams& params) const;
  Result<models::Scenario> GetByID(const Context& ctx, const models::ScenarioID& id) const;
  // The workbench's ready scenarios, latest deployment first, then by id.
  Result<std::vector<models::Scenario>> ListByParentID(const Context& ctx, const models::WorkbenchID& workbench) const;
  Result<models::Scenario> Update(const Context& ctx, const models::ScenarioID& id,
                                  const models::UpdateScenarioPatch& patch) const;
  // Content "missing" or "ready" on the ready row, whatever it held; ErrNotFound otherwise.
  Status SetContentMissing(const Context& ctx, const models::ScenarioID& id, bool missing) const;
  Result<models::Scenario> TransitionLifecycle(const Context& ctx, const models::ScenarioID& id,
                                               const models::LifecycleState& expected,
                                               const models::LifecycleState& next) const;
  // Scenarios in "creating" or "deleting", by id (every row, or an error and none).
  Result<std::vector<models::Scenario>> ListUnsettled(const Context& ctx) const;
  Status RecordLifecycleError(const Context& ctx, const models::ScenarioID& id, const models::LifecycleState& expected,
                              std::string_view message) const;
  Status DeleteLifecycle(const Context& ctx, const models::ScenarioID& id,
                         const models::LifecycleState& expected) const;

 private:
  std::shared_ptr<backend::Database> db_;
};

}  // namespace ot::stores
