#include "core/duckdb/confined.h"

#include "base/gofmt/gofmt.h"
#include "core/duckdb/db.h"

namespace ot::duckdb {

std::vector<std::string> QuerySpec::sessionSetup() const {
  std::vector<std::string> out;
  if (!guard.memory_limit.empty()) out.push_back(gofmt::Sprintf("SET memory_limit='%s'", guard.memory_limit));
  if (guard.threads > 0) out.push_back(gofmt::Sprintf("SET threads=%d", guard.threads));
  out.insert(out.end(), setup.begin(), setup.end());
  if (guard.lock_down) {
    for (std::string_view statement : kLockdownStatements) out.emplace_back(statement);
  }
  return out;
}

// The session's set-up runs on the bare connection: its failures are the caller's set-up or the
// guard's, not the user's statement, so they are not classified.
Result<Rows> RunConfined(const Context& ctx, DB& session, const QuerySpec& spec) {
  for (const std::string& statement : spec.sessionSetup()) {
    if (auto done = session.conn_.Exec(ctx, statement, {}); !done.ok()) {
      return Fail(gofmt::Errorf("session setup statement %q: %w", statement, done.error()));
    }
  }
  return session.query(ctx, QueryMode::kVariantsToJSON, spec.query, spec.guard.max_rows, spec.args);
}

Result<Rows> RunQuery(const Context& ctx, const QuerySpec& spec) {
  Context run = ctx;
  Context::CancelFunc cancel;
  if (spec.guard.timeout.count() > 0) {
    auto timed = Context::WithTimeout(ctx, std::chrono::duration_cast<Context::Clock::duration>(spec.guard.timeout));
    run = timed.ctx;
    cancel = std::move(timed.cancel);
  }
  struct Release {
    Context::CancelFunc& cancel;
    ~Release() {
      if (cancel) cancel(std::nullopt);
    }
  } release{cancel};

  auto session = Open(run, "", false);
  if (!session) return Fail(gofmt::Errorf("opening in-memory session: %w", session.error()));
  Result<Rows> rows = RunConfined(run, *session, spec);
  (void)session->Close();
  return rows;
}

}  // namespace ot::duckdb
