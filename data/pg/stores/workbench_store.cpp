/*
 * Stores workbench rows in PostgreSQL and moves them through their lifecycle. Most methods turn
 * ids and slugs into parameters, run one statement under a deadline and decode the returned
 * columns into a model. The conditions for a write sit in its WHERE clause, so check and change
 * are one atomic step, and several methods translate a missing row into a more specific error. Two
 * states matter: lifecycle_state decides whether GetByID and ListByParentID can see a row, and
 * content_state must also be ready before Update changes it. A row acquired in the creating state
 * therefore stays hidden from those reads until TransitionLifecycle makes it ready.
 */
#include "data/pg/stores/workbench_store.h"

#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/rows.h"

namespace ot::stores {
namespace {

// The statements that use this list name the table w, and ReadWorkbench decodes the result, so the
// list and that reader have to change together.
const std::string kColumns(kWorkbenchColumns);

// An empty state means the caller has nothing left to prepare, so the row starts as
// LifecycleReady. A caller that still has work to do must name another state.
std::string StartState(const models::LifecycleState& state) {
  return state.empty() ? models::LifecycleReady.String() : state.String();
}

}  // namespace

// A plain insert with no conflict clause: a slug already taken in the lab comes back as a wrapped
// database error, not as the existing row. content_state is not listed, so the column default
// applies.
Result<models::Workbench> WorkbenchStore::Create(const Context& ctx,
                                                 const models::CreateWorkbenchParams& params) const {
  // A lab id or slug that cannot be converted returns here, before any statement is sent.
  OT_ASSIGN_OR_RETURN(backend::Param lab, ToParam(params.LabID));
  OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(params.Slug));
  Deadline deadline(ctx);
  auto row = db_->QueryRow(deadline.ctx(),
                           "INSERT INTO workbenches AS w (lab_id, slug, kind, owner_user_id, lifecycle_state) "
                           "VALUES ($1, $2, $3, $4, $5) RETURNING " +
                               kColumns,
                           {lab, slug, params.Kind.String(), params.OwnerUserID, StartState(params.LifecycleState)});
  if (!row) return Fail(printfmt::Errorf("workbench repository: creating slug %q: %w", params.Slug.String(), row.error()));
  auto workbench = DecodeRow(*row, ReadWorkbench);
  if (!workbench) {
    return Fail(printfmt::Errorf("workbench repository: creating slug %q: %w", params.Slug.String(), workbench.error()));
  }
  return workbench;
}

// Inserts the workbench, or marks an existing one's content ready. An existing row is touched only
// if its lifecycle is ready and its kind and owner match the parameters. IS NOT DISTINCT FROM
// treats two null owners as equal; with a plain = a workbench without an owner would never match.
// params.LifecycleState is not used.
Result<models::Workbench> WorkbenchStore::Reconcile(const Context& ctx,
                                                    const models::CreateWorkbenchParams& params) const {
  OT_ASSIGN_OR_RETURN(backend::Param lab, ToParam(params.LabID));
  OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(params.Slug));
  Deadline deadline(ctx);
  // A folder named after a sibling's pending slug is that sibling's move in progress, not a new
  // workbench: nothing is inserted for it.
  auto row = db_->QueryRow(deadline.ctx(),
                           "INSERT INTO workbenches AS w (lab_id, slug, kind, owner_user_id, content_state) "
                           "SELECT $1::uuid, $2::text, $3::text, $4::text, 'ready' "
                           "WHERE NOT EXISTS (SELECT 1 FROM workbenches sibling "
                           "WHERE sibling.lab_id = $1::uuid AND sibling.pending_slug = $2::text) "
                           "ON CONFLICT (lab_id, slug) DO UPDATE SET content_state = 'ready', updated_at = now() "
                           "WHERE w.lifecycle_state = 'ready' AND w.kind = EXCLUDED.kind "
                           "AND w.owner_user_id IS NOT DISTINCT FROM EXCLUDED.owner_user_id RETURNING " +
                               kColumns,
                           {lab, slug, params.Kind.String(), params.OwnerUserID});
  // No returned row also ends here, with no special error as in AcquirePersonal. If a sibling has
  // slug alpha and pending slug beta, reconciling beta selects nothing, inserts nothing and fails
  // with the no-rows error wrapped. A mismatch in kind, owner or lifecycle ends the same way.
  if (!row) return Fail(printfmt::Errorf("reconciliation: workbench slug %q: %w", params.Slug.String(), row.error()));
  auto workbench = DecodeRow(*row, ReadWorkbench);
  if (!workbench) {
    return Fail(printfmt::Errorf("reconciliation: workbench slug %q: %w", params.Slug.String(), workbench.error()));
  }
  return workbench;
}

// Gets or creates a personal workbench. A new row starts as creating whatever
// params.LifecycleState says, and params.Kind is ignored. A repeated call by the same owner
// returns the existing row in whatever lifecycle state it has reached, so the caller must look at
// the state before using it. DO NOTHING would not serve here, because RETURNING gives no row for a
// skipped insert.
Result<models::Workbench> WorkbenchStore::AcquirePersonal(const Context& ctx,
                                                          const models::CreateWorkbenchParams& params) const {
  OT_ASSIGN_OR_RETURN(backend::Param lab, ToParam(params.LabID));
  OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(params.Slug));
  Deadline deadline(ctx);
  // The no-op update makes the owner's existing row come back, updated_at included, unchanged.
  auto row = db_->QueryRow(deadline.ctx(),
                           "INSERT INTO workbenches AS w (lab_id, slug, kind, owner_user_id, lifecycle_state) "
                           "VALUES ($1, $2, 'personal', $3, 'creating') "
                           "ON CONFLICT (lab_id, slug) DO UPDATE SET slug = w.slug "
                           "WHERE w.kind = 'personal' AND w.owner_user_id = EXCLUDED.owner_user_id RETURNING " +
                               kColumns,
                           {lab, slug, params.OwnerUserID});
  if (!row) {
    // A free slug would have been inserted and the owner's own row returned, so no row means the
    // slug belongs to something else. If u-1 holds the slug, u-1 gets the row again and u-2 gets
    // ErrAlreadyExists.
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrAlreadyExists));
    return Fail(
        printfmt::Errorf("workbench repository: acquiring personal slug %q: %w", params.Slug.String(), row.error()));
  }
  auto workbench = DecodeRow(*row, ReadWorkbench);
  if (!workbench) {
    return Fail(
        printfmt::Errorf("workbench repository: acquiring personal slug %q: %w", params.Slug.String(), workbench.error()));
  }
  return workbench;
}

// A workbench whose lifecycle is not ready reads as ErrNotFound, just like an id that does not
// exist. content_state is not checked, so the caller may receive a row that Update would refuse.
Result<models::Workbench> WorkbenchStore::GetByID(const Context& ctx, const models::WorkbenchID& id) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  auto row = db_->QueryRow(deadline.ctx(),
                           "SELECT " + kColumns + " FROM workbenches w WHERE w.id = $1 AND w.lifecycle_state = 'ready'",
                           {arg});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(printfmt::Errorf("workbench repository: reading %s: %w", id.String(), row.error()));
  }
  auto workbench = DecodeRow(*row, ReadWorkbench);
  if (!workbench) return Fail(printfmt::Errorf("workbench repository: reading %s: %w", id.String(), workbench.error()));
  return workbench;
}

// Lists ready workbenches only, in slug order. The lab itself is not looked up, so an unknown lab
// looks the same as one without ready workbenches.
Result<std::vector<models::Workbench>> WorkbenchStore::ListByParentID(const Context& ctx,
                                                                      const models::LabID& lab) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(lab));
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(),
                         "SELECT " + kColumns +
                             " FROM workbenches w WHERE w.lab_id = $1 AND w.lifecycle_state = 'ready' "
                             "ORDER BY w.slug, w.id",
                         {arg});
  if (!rows) return Fail(printfmt::Errorf("workbench repository: listing lab %s: %w", lab.String(), rows.error()));
  // One row that fails to decode fails the whole listing; the rows already read are not returned.
  auto workbenches = DecodeRows(*rows, ReadWorkbench);
  if (!workbenches) {
    return Fail(
        printfmt::Errorf("workbench repository: decoding row under lab %s: %w", lab.String(), workbenches.error()));
  }
  return workbenches;
}

// OwnerUserIDSet separates "leave the owner alone" from "write this value": when it is false the
// CASE keeps the current owner and OwnerUserID is ignored. updated_at moves in both cases.
Result<models::Workbench> WorkbenchStore::Update(const Context& ctx, const models::WorkbenchID& id,
                                                 const models::UpdateWorkbenchPatch& patch) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  auto row = db_->QueryRow(deadline.ctx(),
                           "UPDATE workbenches w SET owner_user_id = CASE WHEN $2::boolean THEN $3 "
                           "ELSE w.owner_user_id END, updated_at = now() "
                           "WHERE w.id = $1 AND w.content_state = 'ready' AND w.lifecycle_state = 'ready' RETURNING " +
                               kColumns,
                           {arg, patch.OwnerUserIDSet, patch.OwnerUserID});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) {
      // No row can mean a missing id or a state that is not ready, which the UPDATE alone cannot
      // tell apart. The helper gets the id and the same deadline context to produce the error.
      return Fail(contentMutationError(deadline.ctx(), *db_, Table::kWorkbenches, arg).error());
    }
    return Fail(printfmt::Errorf("workbench repository: updating %s: %w", id.String(), row.error()));
  }
  auto workbench = DecodeRow(*row, ReadWorkbench);
  if (!workbench) return Fail(printfmt::Errorf("workbench repository: updating %s: %w", id.String(), workbench.error()));
  return workbench;
}

// A compare-and-set on lifecycle_state. If two callers both move a row from creating to ready, the
// first matches and the second finds ready and changes nothing. Leaving ready also requires ready
// content; from any other state the first half of the OR is true and content_state does not
// matter. A successful move clears the stored lifecycle error.
Result<models::Workbench> WorkbenchStore::TransitionLifecycle(const Context& ctx, const models::WorkbenchID& id,
                                                              const models::LifecycleState& expected,
                                                              const models::LifecycleState& next) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  auto row =
      db_->QueryRow(deadline.ctx(),
                    "UPDATE workbenches w SET lifecycle_state = $3, lifecycle_error = '', updated_at = now() "
                    "WHERE w.id = $1 AND w.lifecycle_state = $2 AND ($2 <> 'ready' OR w.content_state = 'ready') "
                    "RETURNING " +
                        kColumns,
                    {arg, expected.String(), next.String()});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) {
      // Passing expected lets the error be judged against the state the caller believed the row
      // was in.
      return Fail(lifecycleTransitionError(deadline.ctx(), *db_, Table::kWorkbenches, arg, expected).error());
    }
    return Fail(printfmt::Errorf("workbench repository: transitioning lifecycle: %w", row.error()));
  }
  auto workbench = DecodeRow(*row, ReadWorkbench);
  if (!workbench) return Fail(printfmt::Errorf("workbench repository: transitioning lifecycle: %w", workbench.error()));
  return workbench;
}

// Unlike ListByParentID this has no lifecycle filter and spans all labs, so workbenches still
// being created are included.
Result<std::vector<models::Workbench>> WorkbenchStore::ListPersonalByOwner(const Context& ctx,
                                                                           std::string_view user_id) const {
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(),
                         "SELECT " + kColumns +
                             " FROM workbenches w WHERE w.owner_user_id = $1 AND w.kind = 'personal' ORDER BY w.id",
                         {user_id});
  if (!rows) return Fail(printfmt::Errorf("workbench repository: listing %s's workbenches: %w", user_id, rows.error()));
  auto workbenches = DecodeRows(*rows, ReadWorkbench);
  if (!workbenches) {
    return Fail(printfmt::Errorf("workbench repository: decoding %s's workbench: %w", user_id, workbenches.error()));
  }
  return workbenches;
}

// Returns the rows that GetByID and ListByParentID hide, across all labs and in id order. A newly
// acquired personal workbench shows up here until its lifecycle becomes ready.
Result<std::vector<models::Workbench>> WorkbenchStore::ListUnsettled(const Context& ctx) const {
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(),
                         "SELECT " + kColumns + " FROM workbenches w WHERE w.lifecycle_state <> 'ready' ORDER BY w.id");
  if (!rows) return Fail(printfmt::Errorf("workbench repository: listing unsettled rows: %w", rows.error()));
  auto workbenches = DecodeRows(*rows, ReadWorkbench);
  if (!workbenches) {
    return Fail(printfmt::Errorf("workbench repository: decoding unsettled row: %w", workbenches.error()));
  }
  return workbenches;
}

// Hands over to the helper shared between tables, naming this table and the noun for it. The
// caller's context goes in as it is, with no Deadline opened here.
Status WorkbenchStore::RecordLifecycleError(const Context& ctx, const models::WorkbenchID& id,
                                            const models::LifecycleState& expected, std::string_view message) const {
  return recordLifecycleError(ctx, *db_, Table::kWorkbenches, "workbench", id, expected, message);
}

// The expected state travels with the id, so the caller must know which state the row is in when
// asking for its removal.
Status WorkbenchStore::DeleteLifecycle(const Context& ctx, const models::WorkbenchID& id,
                                       const models::LifecycleState& expected) const {
  return deleteLifecycle(ctx, *db_, Table::kWorkbenches, "workbench", id, expected);
}

}  // namespace ot::stores
