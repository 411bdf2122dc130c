// The rules every store of the application database follows, and the shared helpers that
// delete rows and explain why a compare-and-set update matched no row.
//
//   stores::Deadline deadline(ctx);                       // 10 s, released on every way out
//   auto row = db->QueryRow(deadline.ctx(), sql, {...});
//   if (!row && ot::Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
//   ...
//   return stores::deleteLifecycle(ctx, *db, stores::Table::kLabs, "lab", id, models::LifecycleCreating);
//
// Missing rows are models::ErrNotFound, returned as is; other failures are wrapped as "<kind>
// repository: <doing>: <cause>". A compare-and-set that matched no row is explained by a second
// read (lifecycleTransitionError, contentMutationError), which reports what the row holds now.
// The helpers write only the five fixed table names of Table into statement text; every value
// is a bound parameter.
//
// Stores hold the backend database shared and nothing else; every helper is safe from any
// number of threads at once.
#pragma once

#include <chrono>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/models/sql_value.h"
#include "data/pg/backend/database.h"
#include "data/pg/backend/value.h"

namespace ot::stores {

// Every store operation's own time limit, derived from the caller's context.
inline constexpr std::chrono::seconds kStoreTimeout{10};

// The operation's context: the caller's with the store time-out, released (its timer gone, the
// caller's context untouched) when the Deadline goes out of scope.
class Deadline {
 public:
  explicit Deadline(const Context& caller) : derived_(Context::WithTimeout(caller, kStoreTimeout)) {}
  ~Deadline() { derived_.cancel(std::nullopt); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  const Context& ctx() const { return derived_.ctx; }

 private:
  Context::Cancellable derived_;
};

// The tables the helpers may name. Only these ever reach statement text.
enum class Table { kLabs, kWorkbenches, kScenarios, kExperiments, kGuestLinks };
std::string_view TableName(Table table);

// Whether the failure is a unique violation (SQLSTATE 23505).
bool IsUniqueViolation(const Error& err);

// An id of one of the laboratory's types as a statement parameter; its own error (the zero id)
// stops the statement before it is sent.
template <models::SQLParameter Id>
Result<backend::Param> ToParam(const Id& id) {
  OT_ASSIGN_OR_RETURN(std::string text, id.Value());
  return backend::Param(std::move(text));
}

// Reads one column into a value of the laboratory's types (an id, a slug, a state).
template <models::SQLScanner T>
Status ScanColumn(const backend::Row& row, size_t column, T& destination) {
  models::ColumnValue value;
  if (!row.IsNull(column)) value = row.Text(column);
  return destination.Scan(value);
}

// DELETE by id under its own deadline: ErrNotFound when nothing was deleted; a failing
// statement "%s repository: deleting: %w" with the kind word.
Status deleteID(const Context& ctx, backend::Database& db, Table table, std::string_view kind,
                const backend::Param& id);

// DELETE by id where the lifecycle state is `expected`, under its own deadline; when nothing was
// deleted, what lifecycleTransitionError finds.
Status deleteLifecycle(const Context& ctx, backend::Database& db, Table table, std::string_view kind,
                       const backend::Param& id, const models::LifecycleState& expected);

// Sets lifecycle_error on the row in lifecycle state `expected`, under its own deadline; when no
// row changed, what lifecycleTransitionError finds ("%s repository: recording lifecycle error:
// %w" for a failing statement).
Status recordLifecycleError(const Context& ctx, backend::Database& db, Table table, std::string_view kind,
                            const backend::Param& id, const models::LifecycleState& expected, std::string_view message);

// Why a guarded update of a ready row matched nothing, from a second read under the caller's
// context: ErrNotFound; ErrContentNotMutable "%w: state %s" with the content state for a ready
// row; otherwise ErrLifecycleConflict "%w: state %s" with the lifecycle state.
Status contentMutationError(const Context& ctx, backend::Database& db, Table table, const backend::Param& id);

// Why a lifecycle compare-and-set matched nothing, from a second read under the caller's
// context: ErrNotFound; ErrContentNotMutable "%w: state %s" when `expected` and the row are both
// ready but the content is not; otherwise ErrLifecycleConflict "%w: expected %s, found %s".
Status lifecycleTransitionError(const Context& ctx, backend::Database& db, Table table, const backend::Param& id,
                                const models::LifecycleState& expected);

// The typed-id forms of the helpers above.
template <models::SQLParameter Id>
Status deleteID(const Context& ctx, backend::Database& db, Table table, std::string_view kind, const Id& id) {
  OT_ASSIGN_OR_RETURN(backend::Param param, ToParam(id));
  return deleteID(ctx, db, table, kind, param);
}
template <models::SQLParameter Id>
Status deleteLifecycle(const Context& ctx, backend::Database& db, Table table, std::string_view kind, const Id& id,
                       const models::LifecycleState& expected) {
  OT_ASSIGN_OR_RETURN(backend::Param param, ToParam(id));
  return deleteLifecycle(ctx, db, table, kind, param, expected);
}
template <models::SQLParameter Id>
Status recordLifecycleError(const Context& ctx, backend::Database& db, Table table, std::string_view kind, const Id& id,
                            const models::LifecycleState& expected, std::string_view message) {
  OT_ASSIGN_OR_RETURN(backend::Param param, ToParam(id));
  return recordLifecycleError(ctx, db, table, kind, param, expected, message);
}
template <models::SQLParameter Id>
Status contentMutationError(const Context& ctx, backend::Database& db, Table table, const Id& id) {
  OT_ASSIGN_OR_RETURN(backend::Param param, ToParam(id));
  return contentMutationError(ctx, db, table, param);
}
template <models::SQLParameter Id>
Status lifecycleTransitionError(const Context& ctx, backend::Database& db, Table table, const Id& id,
                                const models::LifecycleState& expected) {
  OT_ASSIGN_OR_RETURN(backend::Param param, ToParam(id));
  return lifecycleTransitionError(ctx, db, table, param, expected);
}

}  // namespace ot::stores
