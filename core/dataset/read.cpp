/*
 * Opens a database session from an open handle or a file path, runs the caller's operation in it
 * between BEGIN and COMMIT or ROLLBACK, and gathers the failures of each stage into one status.
 * The session is local to the call, so concurrent reads do not share one. Confined queries take a
 * separate path: here they are only described, as setup statements, a query and limits, and the
 * duckdb layer runs that description.
 */
#include "core/dataset/read.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/dataset/dataset.h"
#include "core/duckdb/confined.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {
namespace {

struct Session {
  duckdb::DB db;
  std::string label;
};

// "stat <path>: <system message>", the form the rest of the system prints.
Error StatError(const std::string& path, int code) {
  return Error::New(printfmt::Sprintf("stat %s: %s", path, std::strerror(code)));
}

// Tries the alternatives in turn; an ExportFrom that holds std::monostate matches neither and
// reaches the last failure.
Result<Session> OpenSession(const Context& ctx, const ExportFrom& from) {
  if (const auto* opened = std::get_if<Opened>(&from)) {
    if (opened->dataset == nullptr) return Fail("dataset: no open dataset");
    auto db = opened->dataset->Reader(ctx);
    if (!db) return Fail(printfmt::Errorf("dataset: %w", db.error()));
    return Session{std::move(*db), opened->dataset->path()};
  }
  if (const auto* file = std::get_if<File>(&from)) {
    struct stat info {};
    // Looking at the path first gives a missing file and a directory messages of their own, before
    // DuckDB is asked to open anything.
    if (::stat(file->path.c_str(), &info) != 0) {
      return Fail(printfmt::Errorf("dataset: no dataset at %s: %w", file->path, StatError(file->path, errno)));
    }
    if (S_ISDIR(info.st_mode)) {
      return Fail(printfmt::Errorf("dataset: %s is a directory, not a dataset file", file->path));
    }
    auto db = duckdb::Open(ctx, file->path, /*read_only=*/true);
    if (!db) return Fail(printfmt::Errorf("dataset: %w", db.error()));
    return Session{std::move(*db), file->path};
  }
  return Fail("dataset: no dataset to read (got <nil>)");
}

// Joins the failures that occurred; one failure comes back as it is, none as success.
Status Joined(std::vector<Error> failures) {
  if (failures.empty()) return {};
  if (failures.size() == 1) return Fail(std::move(failures.front()));
  return Fail(Error::Join(std::move(failures)));
}

}  // namespace

Status Read(const Context& ctx, const ExportFrom& from, const ReadOp& read) {
  OT_ASSIGN_OR_RETURN(Session session, OpenSession(ctx, from));
  std::vector<Error> failures;
  // A failure of either statement skips the operation and the COMMIT or ROLLBACK, as there is no
  // transaction to end, but not the close below.
  auto begun = session.db.Exec(ctx, "SET SESSION TimeZone = 'UTC'");
  if (begun.ok()) begun = session.db.Exec(ctx, "BEGIN TRANSACTION");
  if (!begun.ok()) {
    failures.push_back(printfmt::Errorf("dataset: %w", begun.error()));
  } else {
    auto done = read(session.db, session.label);
    // The operation's failure goes in first, so it leads when ending or closing fails as well.
    if (!done.ok()) failures.push_back(done.error());
    // The transaction ends even when the caller's context has ended.
    auto ended = session.db.Exec(Context::WithoutCancel(ctx), done.ok() ? "COMMIT" : "ROLLBACK");
    if (!ended.ok()) failures.push_back(ended.error());
  }
  if (auto closed = session.db.Close(); !closed.ok()) failures.push_back(closed.error());
  return Joined(std::move(failures));
}

duckdb::QuerySpec ConfinedSpec(const std::string& path, int64_t row_limit, const std::string& sql,
                               const std::vector<duckdb::Value>& args) {
  // The path is spliced into the statement, so it has to become a quoted SQL literal. USE makes
  // the file the default catalog, so a query can say log without naming dataset.
  return duckdb::QuerySpec{.setup = {"ATTACH " + sqlname::SQLString(path) + " AS dataset (READ_ONLY)", "USE dataset"},
                           .query = sql,
                           .args = args,
                           .guard = {.memory_limit = std::string(kConfinedMemory),
                                     .max_spill = std::string(kConfinedSpill),
                                     .threads = kConfinedThreads,
                                     .timeout = kConfinedTimeout,
                                     .max_rows = row_limit,
                                     .max_bytes = kConfinedResultBytes,
                                     .lock_down = true,
                                     .detach_memory = true}};
}

ConfinedQueryFn ConfinedQuery(std::string path) {
  // The closure owns the path, so it stays usable after the caller's string is gone. Nothing is
  // opened or checked until it is called.
  return [path = std::move(path)](const Context& ctx, int64_t row_limit, const std::string& sql,
                                  const std::vector<duckdb::Value>& args) -> Result<duckdb::Rows> {
    return duckdb::RunQuery(ctx, ConfinedSpec(path, row_limit, sql, args));
  };
}

}  // namespace ot::dataset
