// The rows of `labs`: created, read by id or current slug, listed, patched, marked default and
// moved through their lifecycle by compare-and-set.
//
//   stores::LabStore labs(db);
//   OT_ASSIGN_OR_RETURN(models::Lab lab, labs.Create(ctx, {.Slug = *models::ParseSlug("acme")}));
//   OT_ASSIGN_OR_RETURN(lab, labs.TransitionLifecycle(ctx, lab.ID, models::LifecycleReady,
//                                                     models::LifecycleDeleting));
//
// Reads and listings see only rows in lifecycle "ready"; `ListUnsettled` sees the others.
// Missing or invisible rows are models::ErrNotFound; a taken slug on create is ErrAlreadyExists
// "laboratory record already exists: <slug>"; a guarded write that matched nothing is explained
// as ErrNotFound, ErrContentNotMutable or ErrLifecycleConflict (see conventions.h). Every call
// is one statement under the store deadline; thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/backend/database.h"

namespace ot::stores {

class LabStore {
 public:
  explicit LabStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  // Inserts a lab in the given lifecycle state ("ready" when empty).
  Result<models::Lab> Create(const Context& ctx, const models::CreateLabParams& params) const;
  Result<models::Lab> GetByID(const Context& ctx, const models::LabID& id) const;
  // The ready lab whose current slug this is (a pending slug is not matched).
  Result<models::Lab> GetBySlug(const Context& ctx, const models::Slug& slug) const;
  // Ready labs, the default lab first, then by slug and id.
  Result<std::vector<models::Lab>> List(const Context& ctx) const;
  // Writes the patch's present fields (and updated_at) on a lab whose lifecycle and content
  // are both "ready".
  Result<models::Lab> Update(const Context& ctx, const models::LabID& id, const models::UpdateLabPatch& patch) const;
  // Marks the lab default and every other one not; the zero id clears the mark everywhere, and
  // an unknown id too. Looks at no state.
  Status SetDefault(const Context& ctx, const models::LabID& id) const;
  // Moves the lab from `expected` to `next`, clearing lifecycle_error; out of "ready" only
  // while the content is "ready".
  Result<models::Lab> TransitionLifecycle(const Context& ctx, const models::LabID& id,
                                          const models::LifecycleState& expected,
                                          const models::LifecycleState& next) const;
  // Labs in "creating" or "deleting", by id. The backend hands over a statement's rows whole,
  // so a failure never comes after rows: the result is every row, or an error and none.
  Result<std::vector<models::Lab>> ListUnsettled(const Context& ctx) const;
  Status RecordLifecycleError(const Context& ctx, const models::LabID& id, const models::LifecycleState& expected,
                              std::string_view message) const;
  // Deletes the lab in state `expected`, and in the same statement clears the home lab of the
  // users who had it as theirs (their reference would otherwise refuse the delete).
  Status DeleteLifecycle(const Context& ctx, const models::LabID& id, const models::LifecycleState& expected) const;

 private:
  Result<models::Lab> get(const Context& ctx, std::string_view condition, const backend::Param& arg) const;
  std::shared_ptr<backend::Database> db_;
};

}  // namespace ot::stores
