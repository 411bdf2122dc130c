// DuckDB sessions: one database session on one pinned connection, its statements and queries,
// and the sorting of failures into faults of the statement and everything else.
//
//   OT_ASSIGN_OR_RETURN(DB db, duckdb::Open(ctx, "/runs/exp.duckdb", /*read_only=*/true));
//   OT_ASSIGN_OR_RETURN(Rows rows, db.Query(ctx, QueryMode::kVariantsToJSON,
//                                           "SELECT * FROM ot.runs WHERE id = ?", {Value(7)}));
//   (void)db.Close();
//
// Failures pass through Classify: a statement the caller got wrong comes back as a typed
// model::StatementError ("duckdb: " + the engine's message; find it with ot::As), a query cut
// short by its context as "duckdb execution interrupted...", anything else as "duckdb: %w".
//
// A DB is used by one thread at a time (its connection carries session state); different DBs,
// also over one database, may run in parallel.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "core/duckdb/driver.h"
#include "core/duckdb/value.h"

namespace ot::duckdb {

struct QuerySpec;

// A query result larger than the byte bound its caller set.
inline constexpr Sentinel ErrResultTooLarge{"the query's result is too large"};

enum class QueryMode : int {
  kAsWritten = 0,       // the text runs unchanged
  kVariantsToJSON = 1,  // rewritten first so that VARIANT values come back as JSON text
};

class DB {
 public:
  DB(DB&&) noexcept = default;
  DB& operator=(DB&&) noexcept = default;
  ~DB() { (void)Close(); }

  // Runs the statement (or statements) on the pinned connection.
  Status Exec(const Context& ctx, std::string_view statement, std::span<const Value> args = {});
  // The whole result of a query.
  Result<Rows> Query(const Context& ctx, QueryMode mode, std::string_view statement, std::span<const Value> args = {});
  // A query that keeps at most `row_limit` rows (0 or less: all) and sets `truncated` when at
  // least one more row existed. Integers come back as int64_t (UBIGINT with the same bits),
  // floats as double, BLOBs as text. Past `byte_limit` bytes of kept values (0 or less: no
  // limit) it fails with "duckdb: the result holds more than %d bytes" (ErrResultTooLarge).
  Result<Rows> query(const Context& ctx, QueryMode mode, std::string_view statement, int64_t row_limit,
                     std::span<const Value> args = {}, int64_t byte_limit = 0);
  // Hands the engine's own connection to `op` (Arrow views, prepared-statement inspection).
  Status Raw(const std::function<Status(duckdb_connection)>& op);
  // The statement rewritten so that every VARIANT column (or column holding a VARIANT inside)
  // comes back as JSON text under its own name; unchanged when it is no query, holds no
  // VARIANT, or cannot be described. A trailing "; -- comment" is cut off when that is what keeps
  // the rewrite from parsing.
  std::string VariantsAsJSON(std::string_view statement);
  // Returns the connection (and closes the database when the session owns it). Later calls
  // succeed and do nothing.
  Status Close();

 private:
  friend Result<DB> Open(const Context& ctx, std::string_view path, bool read_only);
  friend DB OnConn(Conn conn);
  friend Status SetUpConfined(const Context& ctx, DB& session, const QuerySpec& spec);
  friend Status CopyConfined(const Context& ctx, DB& session, const QuerySpec& spec, const std::string& target,
                             std::string_view copy_options);
  DB() = default;

  std::shared_ptr<Database> pool_;  // absent when the connection is borrowed
  Conn conn_;
  bool closed_ = false;
};

// The connection text of a fresh in-memory database that spills to a private folder:
// "?temp_directory=" + URL-query-escaped ($TMPDIR or "/tmp") + "/ot-duckdb-" + 26 random base32
// characters. The folder is left to the engine to create when it spills.
std::string InMemoryDSN();
// The text escaped as a URL query component (Go's url.QueryEscape), for settings in a
// connection text.
std::string QueryEscape(std::string_view text);

// Opens a session. With `read_only` (or an empty path) the database is a fresh in-memory one;
// with `read_only` the file at `path` is then attached read-only as catalog "dataset" and made
// the default (an empty path attaches nothing: the fresh database is all there is). Otherwise
// the file at `path` is opened for writing.
Result<DB> Open(const Context& ctx, std::string_view path, bool read_only);
// A session over a connection taken from another database; Close disconnects it and leaves the
// database alone.
DB OnConn(Conn conn);

// The JSON text of the VARIANT (or VARIANT-holding) column `quoted` (a quoted identifier): the
// engine reads a missing VARIANT back as a VARIANT null, whose JSON cast is the text "null";
// this gives SQL NULL for it instead, as IS NULL sees it.
std::string VariantJSON(std::string_view quoted);

// Sorts a failure of a statement run under `ctx` (see the file comment).
Error Classify(const Context& ctx, const Error& failure);

}  // namespace ot::duckdb
