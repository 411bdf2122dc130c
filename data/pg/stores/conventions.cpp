/*
 * Holds the delete, error-recording and diagnosis steps that work on any store table. The guarded
 * writes put the expected lifecycle state into their WHERE clause, so test and change are one
 * statement. When such a write touches no row, lifecycleTransitionError reads the row again to
 * explain why: gone, in another state, or with content that is not ready. That second read runs on
 * the context of the first statement's deadline, so both share one time limit.
 */
#include "data/pg/stores/conventions.h"

#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"

namespace ot::stores {

// Table names cannot be bound parameters and are joined into the statement text. Taking them from
// a closed enum keeps caller text out of that position.
std::string_view TableName(Table table) {
  switch (table) {
    case Table::kLabs:
      return "labs";
    case Table::kWorkbenches:
      return "workbenches";
    case Table::kScenarios:
      return "scenarios";
    case Table::kExperiments:
      return "experiments";
    case Table::kGuestLinks:
      return "guest_links";
  }
  // An enumerator outside the closed set is a programmer error.
  std::abort();
}

bool IsUniqueViolation(const Error& err) { return backend::SqlState(err) == backend::kUniqueViolation; }

// Deletes whatever the lifecycle state is; deleteLifecycle is the variant that insists on one. No
// affected row means the id does not exist.
Status deleteID(const Context& ctx, backend::Database& db, Table table, std::string_view kind,
                const backend::Param& id) {
  Deadline deadline(ctx);
  auto done = db.Exec(deadline.ctx(), "DELETE FROM " + std::string(TableName(table)) + " WHERE id = $1", {id});
  if (!done) return printfmt::Errorf("%s repository: deleting: %w", kind, done.error());
  if (done->affected == 0) return Error::From(models::ErrNotFound);
  return {};
}

Status deleteLifecycle(const Context& ctx, backend::Database& db, Table table, std::string_view kind,
                       const backend::Param& id, const models::LifecycleState& expected) {
  Deadline deadline(ctx);
  auto done = db.Exec(deadline.ctx(),
                      "DELETE FROM " + std::string(TableName(table)) + " WHERE id = $1 AND lifecycle_state = $2",
                      {id, expected.String()});
  if (!done) return printfmt::Errorf("%s repository: deleting: %w", kind, done.error());
  if (done->affected > 0) return {};
  // Reached only when nothing was deleted. The zero count alone cannot tell a missing row from one
  // in another state.
  return lifecycleTransitionError(deadline.ctx(), db, table, id, expected);
}

Status recordLifecycleError(const Context& ctx, backend::Database& db, Table table, std::string_view kind,
                            const backend::Param& id, const models::LifecycleState& expected,
                            std::string_view message) {
  Deadline deadline(ctx);
  auto done = db.Exec(deadline.ctx(),
                      "UPDATE " + std::string(TableName(table)) +
                          " SET lifecycle_error = $3, updated_at = now() WHERE id = $1 AND lifecycle_state = $2",
                      {id, expected.String(), message});
  if (!done) return printfmt::Errorf("%s repository: recording lifecycle error: %w", kind, done.error());
  // The id picks at most one row, so anything but 1 means that the row is missing or has left the
  // expected state, and the message was not stored.
  if (done->affected == 1) return {};
  return lifecycleTransitionError(deadline.ctx(), db, table, id, expected);
}

// Opens no deadline of its own, so the caller's context sets the limit for this read.
Status contentMutationError(const Context& ctx, backend::Database& db, Table table, const backend::Param& id) {
  auto row = db.QueryRow(
      ctx, "SELECT content_state, lifecycle_state FROM " + std::string(TableName(table)) + " WHERE id = $1", {id});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) return Error::From(models::ErrNotFound);
    return printfmt::Errorf("repository: checking content state: %w", row.error());
  }
  const std::string& content = row->Text(0);
  const std::string& lifecycle = row->Text(1);
  // With the lifecycle ready, the content state is reported as the obstacle. Otherwise the
  // lifecycle is the reason, whatever the content state says.
  if (lifecycle == models::LifecycleReady.String()) {
    return printfmt::Errorf("%w: state %s", Error::From(models::ErrContentNotMutable), content);
  }
  return printfmt::Errorf("%w: state %s", Error::From(models::ErrLifecycleConflict), lifecycle);
}

Status lifecycleTransitionError(const Context& ctx, backend::Database& db, Table table, const backend::Param& id,
                                const models::LifecycleState& expected) {
  auto row = db.QueryRow(
      ctx, "SELECT lifecycle_state, content_state FROM " + std::string(TableName(table)) + " WHERE id = $1", {id});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) return Error::From(models::ErrNotFound);
    return printfmt::Errorf("repository: checking lifecycle state: %w", row.error());
  }
  const std::string& lifecycle = row->Text(0);
  const std::string& content = row->Text(1);
  // Expected and found lifecycle can both be ready while the content is, for example, moving. The
  // general message would then read "expected ready, found ready", so the content state is
  // reported instead.
  if (expected == models::LifecycleReady && lifecycle == models::LifecycleReady.String() &&
      content != models::ContentReady.String()) {
    return printfmt::Errorf("%w: state %s", Error::From(models::ErrContentNotMutable), content);
  }
  return printfmt::Errorf("%w: expected %s, found %s", Error::From(models::ErrLifecycleConflict), expected.String(),
                       lifecycle);
}

}  // namespace ot::stores
