// The database driver: DuckDB's C interface behind databases, connections and row cursors.
//
//   OT_ASSIGN_OR_RETURN(auto db, Database::Open("results.duckdb?threads=4"));
//   OT_ASSIGN_OR_RETURN(Conn conn, db->Connect(ctx));
//   OT_RETURN_IF_ERROR(conn.Exec(ctx, "INSERT INTO t VALUES (?, ?)", {Value(1), Value("a")}));
//   OT_ASSIGN_OR_RETURN(Cursor cur, conn.Query(ctx, "SELECT * FROM t", {}));
//   std::vector<Value> row;
//   while (true) {
//     OT_ASSIGN_OR_RETURN(bool more, cur.Next());
//     if (!more) break;
//     OT_RETURN_IF_ERROR(cur.Scan(row));
//   }
//
// Failures of the engine arrive as EngineError (engine_error.h); the driver's own refusals as
// plain errors: "empty query", "incorrect argument count for command: have %d want %d",
// "parameters are only supported in the last statement of a multi-statement query".
// When the context passed to Exec or Query ends while the statement (or the cursor) is running,
// the statement is interrupted; the failure is then the engine's interrupt error.
//
// Thread safety: a Database may be shared and Connect called from any thread, but not while
// Close runs. A Conn, and the Cursor it
// gives, belong to one thread at a time; a Conn runs one statement at a time and a Cursor must
// be finished or destroyed before its Conn runs the next one.
#pragma once

#include <duckdb.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "core/duckdb/value.h"

namespace ot::duckdb {

class Conn;
class Cursor;

// The VARIANT type's identifier in the C interface. The header this project builds against
// predates the type, the linked library reports it as 41.
inline constexpr int kTypeVariant = 41;

// Runs on every new connection before Connect hands it out (fixed start-up statements).
using ConnInit = std::function<Status(Conn&)>;

// A database handle, from which connections are taken (the pool).
class Database {
 public:
  // `dsn` is a file path, or empty (or ":memory:") for a fresh in-memory database, followed by
  // optional DuckDB settings in URL query form: "?temp_directory=%2Ftmp%2Fx&threads=2".
  static Result<std::shared_ptr<Database>> Open(std::string_view dsn, ConnInit init = {});
  // A new connection, after `init`. Fails when the context has already ended.
  Result<Conn> Connect(const Context& ctx);
  // Gives up this handle; the database closes once no connection of it is left. Always succeeds
  // (the engine reports nothing on close), later calls do nothing.
  Status Close();

  struct Shared;  // the engine's database object, shared with every connection

 private:
  std::shared_ptr<Shared> shared_;
  ConnInit init_;
};

// One connection. Move-only; destroying it disconnects.
class Conn {
 public:
  Conn() = default;
  Conn(Conn&& other) noexcept { *this = std::move(other); }
  Conn& operator=(Conn&& other) noexcept;
  ~Conn() { Close(); }

  // Runs one or more statements; `args` bind the placeholders of the last one.
  Status Exec(const Context& ctx, std::string_view sql, std::span<const Value> args);
  // Runs the statements and opens a cursor on the result of the last one.
  Result<Cursor> Query(const Context& ctx, std::string_view sql, std::span<const Value> args);
  // The engine's connection, for prepared-statement inspection and Arrow views.
  duckdb_connection raw() const { return conn_; }
  bool valid() const { return conn_ != nullptr; }
  void Close();

 private:
  friend class Database;
  std::shared_ptr<Database::Shared> db_;
  duckdb_connection conn_ = nullptr;
};

// Interrupts a connection's running statement when a context ends, until destroyed.
class Interrupter {
 public:
  Interrupter(const Context& ctx, duckdb_connection conn);

 private:
  std::jthread watcher_;  // none for a context that cannot end
};

// The rows of one result, read chunk by chunk. Move-only.
class Cursor {
 public:
  Cursor(Cursor&& other) noexcept { *this = std::move(other); }
  Cursor& operator=(Cursor&& other) noexcept;
  ~Cursor();

  const std::vector<std::string>& columns() const { return columns_; }
  // Moves to the next row: true when there is one, false at the end; fails with the engine's
  // failure when producing the rows fails.
  Result<bool> Next();
  // Reads the current row into `row` (one value per column), as Value::Data describes (UBIGINT
  // as uint64_t; callers normalise). A type that cannot be read (VARIANT, GEOMETRY, BIT,
  // BIGNUM) fails.
  Status Scan(std::vector<Value>& row);
  // The result's columns as an Arrow schema, which the caller releases. With NextArray, the
  // rows leave as Arrow arrays instead of values; a cursor is read one way or the other.
  Status ExportSchema(ArrowSchema* out);
  // The next chunk of rows as an Arrow struct array, which the caller releases; false at the
  // end. Fails as Next does.
  Result<bool> NextArray(ArrowArray* out);

 private:
  friend class Conn;
  Cursor() = default;
  void Release();

  std::unique_ptr<Interrupter> interrupter_;
  duckdb_result result_{};
  bool has_result_ = false;
  std::vector<std::string> columns_;
  std::vector<duckdb_logical_type> types_;
  duckdb_data_chunk chunk_ = nullptr;
  idx_t chunk_size_ = 0;
  idx_t position_ = 0;  // the current row of chunk_ plus one
};

}  // namespace ot::duckdb
