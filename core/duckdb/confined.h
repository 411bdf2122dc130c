// Confined one-shot queries: a throw-away in-memory database with limits on memory, threads,
// time and rows, locked down so that the query can neither reach files nor lift the limits.
//
//   QuerySpec spec{
//       .setup = {"ATTACH " + sqlname::SQLString(path) + " AS dataset (READ_ONLY)", "USE dataset"},
//       .query = model_sql,
//       .guard = {.memory_limit = "256MB", .threads = 2, .timeout = 5s, .max_rows = 1000,
//                 .lock_down = true}};
//   OT_ASSIGN_OR_RETURN(Rows rows, RunQuery(ctx, spec));
//
// The setup runs before the lockdown, so it may attach the database to read; after it, the query
// cannot attach, copy, read or write files, install or load extensions, or change settings.
// Thread-safe: every call makes its own database.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "core/duckdb/value.h"

namespace ot::duckdb {

struct Guard {
  std::string memory_limit{};           // DuckDB size syntax ("512MB"); empty: no setting
  std::string max_spill{};              // what the session may spill to disk ("1GB"); empty: no setting
  int threads = 0;                      // 0 or less: no setting
  std::chrono::nanoseconds timeout{0};  // 0 or less: no limit
  int64_t max_rows = 0;                 // 0 or less: no limit
  int64_t max_bytes = 0;                // bytes of the values kept; 0 or less: no limit
  bool lock_down = false;
  // Detaches the session's own in-memory catalog "memory" after the setup (which must have
  // made another catalog the default), so that the query can create nothing in it.
  bool detach_memory = false;
};

struct QuerySpec {
  std::vector<std::string> setup{};  // run first, in order
  std::string query{};
  std::vector<Value> args{};
  Guard guard{};

  // The session's statements in order: the memory limit, the spill bound, the thread count,
  // `setup`, "DETACH memory" when `detach_memory` is set, and the lockdown statements when
  // `lock_down` is set.
  std::vector<std::string> sessionSetup() const;
};

// The statements that lock a session down, in the order they run.
inline constexpr std::string_view kLockdownStatements[] = {
    "SET autoinstall_known_extensions=false",
    "SET autoload_known_extensions=false",
    "SET enable_external_access=false",
    "SET lock_configuration=true",
};

// Runs the query in a fresh in-memory session (mode kVariantsToJSON, row limit max_rows). A
// setup statement that fails ends it with "session setup statement %q: %w"; a query past its
// time limit fails with "duckdb execution interrupted (...): context deadline exceeded"; a
// result past max_bytes fails with "duckdb: the result holds more than %d bytes" (ErrResultTooLarge).
Result<Rows> RunQuery(const Context& ctx, const QuerySpec& spec);

// Runs the query as RunQuery does, without its row and byte limits, and writes every row to the
// file `target` with "COPY ... TO target copy_options" (say "(FORMAT csv, HEADER true)"). The
// COPY runs in a second in-memory session that holds nothing but the query's rows, handed over
// as an Arrow stream: the query's text never enters the statement that writes, and the query
// reaches no file. Failures of the query come back as RunQuery's; of the write as "duckdb: %w".
// After a failure the target may hold part of the rows: callers write to a temporary path.
Status CopyQuery(const Context& ctx, const QuerySpec& spec, const std::string& target, std::string_view copy_options);

}  // namespace ot::duckdb
