#include "core/duckdb/confined.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/arrow/c_data.h"
#include "base/printfmt/printfmt.h"
#include "core/duckdb/db.h"
#include "core/sqlname/sqlname.h"

namespace ot::duckdb {
namespace {

// The view under which the export session sees the query's rows.
constexpr std::string_view kRowsView = "ot_query_rows";

// The confined result as an Arrow C stream. The schema stays owned here (the engine's stream
// scan clears the release of schemas it fetches without calling it); arrays are the consumer's.
struct RowStream {
  Cursor* cursor = nullptr;
  ArrowSchema schema{};
  std::optional<Error> failure;  // the query's own failure while its rows were read
  std::string message;

  RowStream() = default;
  RowStream(const RowStream&) = delete;
  ~RowStream() {
    if (schema.release != nullptr) schema.release(&schema);
  }
};

void KeepSchema(ArrowSchema* schema) { schema->release = nullptr; }

int GetSchema(ArrowArrayStream* stream, ArrowSchema* out) {
  auto* state = static_cast<RowStream*>(stream->private_data);
  *out = state->schema;
  out->release = KeepSchema;
  return 0;
}

int GetNext(ArrowArrayStream* stream, ArrowArray* out) {
  auto* state = static_cast<RowStream*>(stream->private_data);
  if (state->failure) return EIO;
  auto more = state->cursor->NextArray(out);
  if (!more) {
    state->failure = more.error();
    state->message = more.error().message();
    return EIO;
  }
  if (!*more) std::memset(out, 0, sizeof *out);  // a released array marks the end
  return 0;
}

const char* LastError(ArrowArrayStream* stream) {
  auto* state = static_cast<RowStream*>(stream->private_data);
  return state->failure ? state->message.c_str() : nullptr;
}

// The stream lives on the caller's stack and outlives the engine's use of it.
void ReleaseNothing(ArrowArrayStream* stream) { stream->release = nullptr; }

// Runs `op` on a fresh in-memory session under the guard's time limit.
template <class T>
Result<T> InSession(const Context& ctx, const QuerySpec& spec,
                    const std::function<Result<T>(const Context&, DB&)>& op) {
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
  if (!session) return Fail(printfmt::Errorf("opening in-memory session: %w", session.error()));
  Result<T> out = op(run, *session);
  (void)session->Close();
  return out;
}

}  // namespace

std::vector<std::string> QuerySpec::sessionSetup() const {
  std::vector<std::string> out;
  if (!guard.memory_limit.empty()) out.push_back(printfmt::Sprintf("SET memory_limit='%s'", guard.memory_limit));
  if (!guard.max_spill.empty()) out.push_back(printfmt::Sprintf("SET max_temp_directory_size='%s'", guard.max_spill));
  if (guard.threads > 0) out.push_back(printfmt::Sprintf("SET threads=%d", guard.threads));
  out.insert(out.end(), setup.begin(), setup.end());
  if (guard.detach_memory) out.emplace_back("DETACH memory");
  if (guard.lock_down) {
    for (std::string_view statement : kLockdownStatements) out.emplace_back(statement);
  }
  return out;
}

// The session's set-up runs on the bare connection: its failures are the caller's set-up or the
// guard's, not the user's statement, so they are not classified.
Status SetUpConfined(const Context& ctx, DB& session, const QuerySpec& spec) {
  for (const std::string& statement : spec.sessionSetup()) {
    if (auto done = session.conn_.Exec(ctx, statement, {}); !done.ok()) {
      return Fail(printfmt::Errorf("session setup statement %q: %w", statement, done.error()));
    }
  }
  return {};
}

Result<Rows> RunConfined(const Context& ctx, DB& session, const QuerySpec& spec) {
  OT_RETURN_IF_ERROR(SetUpConfined(ctx, session, spec));
  return session.query(ctx, QueryMode::kVariantsToJSON, spec.query, spec.guard.max_rows, spec.args,
                       spec.guard.max_bytes);
}

Status CopyConfined(const Context& ctx, DB& session, const QuerySpec& spec, const std::string& target,
                    std::string_view copy_options) {
  OT_RETURN_IF_ERROR(SetUpConfined(ctx, session, spec));
  std::string text = session.VariantsAsJSON(spec.query);
  auto cursor = session.conn_.Query(ctx, text, spec.args);
  if (!cursor) return Fail(Classify(ctx, cursor.error()));
  RowStream rows;
  rows.cursor = &*cursor;
  if (auto described = cursor->ExportSchema(&rows.schema); !described.ok()) {
    return Fail(printfmt::Errorf("duckdb: describing the query's rows: %w", described.error()));
  }
  ArrowArrayStream stream{.get_schema = GetSchema,
                          .get_next = GetNext,
                          .get_last_error = LastError,
                          .release = ReleaseNothing,
                          .private_data = &rows};

  // The writing session is closed before the stream it scans goes away.
  auto writer = Open(ctx, "", false);
  if (!writer) return Fail(printfmt::Errorf("opening the export session: %w", writer.error()));
  Status wrote = writer->Raw([&](duckdb_connection conn) -> Status {
    const std::string view(kRowsView);
    if (duckdb_arrow_scan(conn, view.c_str(), reinterpret_cast<duckdb_arrow_stream>(&stream)) != DuckDBSuccess) {
      return Fail("duckdb: the engine refused the query's rows");
    }
    return {};
  });
  if (wrote.ok()) {
    wrote = writer->Exec(ctx, "COPY (SELECT * FROM " + sqlname::QuoteColumn(kRowsView) + ") TO " +
                                  sqlname::SQLString(target) + " " + std::string(copy_options));
  }
  (void)writer->Close();
  if (rows.failure) return Fail(Classify(ctx, *rows.failure));
  return wrote;
}

Result<Rows> RunQuery(const Context& ctx, const QuerySpec& spec) {
  return InSession<Rows>(ctx, spec, [&](const Context& run, DB& session) { return RunConfined(run, session, spec); });
}

Status CopyQuery(const Context& ctx, const QuerySpec& spec, const std::string& target, std::string_view copy_options) {
  auto copied = InSession<bool>(ctx, spec, [&](const Context& run, DB& session) -> Result<bool> {
    OT_RETURN_IF_ERROR(CopyConfined(run, session, spec, target, copy_options));
    return true;
  });
  if (!copied) return Fail(copied.error());
  return {};
}

}  // namespace ot::duckdb
