// Reads of a dataset: a read transaction over an open handle or a closed file, and confined
// one-shot queries over a file.
//
//   OT_RETURN_IF_ERROR(dataset::Read(ctx, dataset::File{"exp/results.duckdb"},
//       [&](duckdb::DB& db, const std::string& label) -> Status {
//         OT_ASSIGN_OR_RETURN(auto rows, db.Query(ctx, duckdb::QueryMode::kVariantsToJSON, sql));
//         ...
//       }));
//   auto query = dataset::ConfinedQuery("exp/results.duckdb");
//   OT_ASSIGN_OR_RETURN(duckdb::Rows rows, query(ctx, 100, user_sql, {}));
//
// A read sees one consistent snapshot (one transaction) with the session's time zone set to UTC;
// a read of an open handle takes a connection of its own and never waits for the writer. A
// confined query runs in a throw-away, locked-down in-memory database with the file attached
// read-only: it cannot write, attach, copy or read files, load extensions or change settings.
// Thread-safe: every call makes its own session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "core/duckdb/db.h"
#include "core/duckdb/value.h"

namespace ot::dataset {

class Dataset;

// A dataset file that no handle of this process holds open; attached read-only for the read.
struct File {
  std::string path;
};
// A dataset open in this process, read through a connection of its own pool. Must outlive the read.
struct Opened {
  Dataset* dataset = nullptr;
};
// What a read or an export reads; monostate (nothing) fails.
using ExportFrom = std::variant<std::monostate, File, Opened>;

// The operation run inside a read: the session and a label for messages (the dataset's path).
using ReadOp = std::function<Status(duckdb::DB& session, const std::string& label)>;

// Runs `read` in one UTC read transaction on a session over `from`. The transaction is rolled
// back when `read` fails (its failure comes back as it is) and committed otherwise; the session
// is closed on every way out, and failures of ending or closing are joined to the result.
// Failures before `read` runs: "dataset: no open dataset", "dataset: no dataset at %s: %w",
// "dataset: %s is a directory, not a dataset file", "dataset: %w".
Status Read(const Context& ctx, const ExportFrom& from, const ReadOp& read);

// Limits of every confined query; the row limit is the caller's. The session spills at most
// kConfinedSpill to disk and its result holds at most kConfinedResultBytes of values.
inline constexpr std::string_view kConfinedMemory = "512MB";
inline constexpr std::string_view kConfinedSpill = "1GB";
inline constexpr int64_t kConfinedResultBytes = int64_t{256} << 20;
inline constexpr int kConfinedThreads = 2;
inline constexpr std::chrono::seconds kConfinedTimeout{30};

// A query of a confined session: (context, row limit (0 or less: all), SQL, arguments) → rows,
// with `truncated` set when more rows existed. A statement the caller got wrong fails with a
// model::StatementError; one past the time limit as interrupted; a result past the byte bound
// with duckdb::ErrResultTooLarge.
using ConfinedQueryFn = std::function<Result<duckdb::Rows>(
    const Context& ctx, int64_t row_limit, const std::string& sql, const std::vector<duckdb::Value>& args)>;

// The confined query operation over the dataset file at `path` (attached as catalog "dataset",
// the default catalog; the session's own in-memory catalog is detached). Each call opens and
// discards its own database.
ConfinedQueryFn ConfinedQuery(std::string path);

// The confined session over the dataset file at `path` that ConfinedQuery runs `sql` in: its
// limits, the file attached read-only as the default catalog "dataset", and the lockdown.
// `row_limit` and the byte bound apply to results read into memory.
duckdb::QuerySpec ConfinedSpec(const std::string& path, int64_t row_limit, const std::string& sql,
                               const std::vector<duckdb::Value>& args);

}  // namespace ot::dataset
