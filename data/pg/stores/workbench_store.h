// The rows of `workbenches`: the hierarchy store pattern of lab_store.h, plus registering a
// folder found on disk (Reconcile) and claiming a user's personal workbench (AcquirePersonal).
//
//   stores::WorkbenchStore workbenches(db);
//   OT_ASSIGN_OR_RETURN(models::Workbench mine, workbenches.AcquirePersonal(ctx, {
//       .LabID = lab, .Slug = *models::ParseSlug("ada"), .OwnerUserID = "u-17"}));
//   if (mine.LifecycleState == models::LifecycleCreating) { /* make the folder, then ready */ }
//
// Unlike labs and scenarios, a taken slug on Create is the wrapped unique violation, not
// ErrAlreadyExists. Every call is one statement under the store deadline; thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/backend/database.h"

namespace ot::stores {

class WorkbenchStore {
 public:
  explicit WorkbenchStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  Result<models::Workbench> Create(const Context& ctx, const models::CreateWorkbenchParams& params) const;
  // Inserts a ready row for the folder, or sets the content of the ready row of the same lab,
  // slug, kind and owner back to "ready". An existing row that is being created or deleted or
  // has another kind or owner, and a slug that a sibling is moving to, fail with
  // "reconciliation: workbench slug %q: no rows in result set".
  Result<models::Workbench> Reconcile(const Context& ctx, const models::CreateWorkbenchParams& params) const;
  // Inserts the owner's personal workbench in "creating", or returns the owner's existing row
  // of that slug untouched, whatever its states; a slug held by anything else is
  // ErrAlreadyExists, unwrapped. Concurrent claims converge on one row.
  Result<models::Workbench> AcquirePersonal(const Context& ctx, const models::CreateWorkbenchParams& params) const;
  Result<models::Workbench> GetByID(const Context& ctx, const models::WorkbenchID& id) const;
  // The lab's ready workbenches, by slug then id.
  Result<std::vector<models::Workbench>> ListByParentID(const Context& ctx, const models::LabID& lab) const;
  Result<models::Workbench> Update(const Context& ctx, const models::WorkbenchID& id,
                                   const models::UpdateWorkbenchPatch& patch) const;
  Result<models::Workbench> TransitionLifecycle(const Context& ctx, const models::WorkbenchID& id,
                                                const models::LifecycleState& expected,
                                                const models::LifecycleState& next) const;
  // The user's personal workbenches in any state, by id.
  Result<std::vector<models::Workbench>> ListPersonalByOwner(const Context& ctx, std::string_view user_id) const;
  // Workbenches in "creating" or "deleting", by id (every row, or an error and none).
  Result<std::vector<models::Workbench>> ListUnsettled(const Context& ctx) const;
  Status RecordLifecycleError(const Context& ctx, const models::WorkbenchID& id, const models::LifecycleState& expected,
                              std::string_view message) const;
  Status DeleteLifecycle(const Context& ctx, const models::WorkbenchID& id,
                         const models::LifecycleState& expected) const;

 private:
  std::shared_ptr<backend::Database> db_;
};

}  // namespace ot::stores
