#include "core/duckdb/db.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>

#include "base/printfmt/printfmt.h"
#include "base/text/url_escape.h"
#include "core/duckdb/engine_error.h"
#include "core/engine/model/outcome.h"
#include "core/sqlname/sqlname.h"

namespace ot::duckdb {
namespace {

// Engine error types that are the statement's fault, reported to users with their own message.
constexpr std::array kStatementFaults = {
    ErrorType::kOutOfRange,
    ErrorType::kConversion,
    ErrorType::kMismatchType,
    ErrorType::kDivideByZero,
    ErrorType::kInvalidType,
    ErrorType::kNotImplemented,
    ErrorType::kExpression,
    ErrorType::kCatalog,
    ErrorType::kParser,
    ErrorType::kPlanner,
    ErrorType::kConstraint,
    ErrorType::kSyntax,
    ErrorType::kBinder,
    ErrorType::kInvalidInput,
    ErrorType::kPermission,
    ErrorType::kParameterNotResolved,
    ErrorType::kParameterNotAllowed,
    ErrorType::kDependency,
    ErrorType::kMissingExtension,
    ErrorType::kAutoload,
    ErrorType::kSequence,
};

// The driver's own refusals that are the statement's fault.
struct Refusal {
  std::string_view text;
  bool prefix;
};
constexpr Refusal kDriverRefusals[] = {
    {"empty query", false},
    {"the statement holds a NUL byte", false},
    {"parameters are only supported in the last statement of a multi-statement query", true},
    {"incorrect argument count for command:", true},
};

bool IsStatementFault(ErrorType type) {
  for (ErrorType fault : kStatementFaults) {
    if (fault == type) return true;
  }
  return false;
}

// The refusal text a failure carries, looking through wraps and joins.
std::optional<std::string> DriverRefusal(const Error& err) {
  const auto& causes = err.causes();
  if (!err.is_join() && causes.size() == 1) return DriverRefusal(causes[0]);
  if (err.is_join()) {
    for (const Error& member : causes) {
      if (auto found = DriverRefusal(member)) return found;
    }
    return std::nullopt;
  }
  const std::string& text = err.message();
  for (const Refusal& refusal : kDriverRefusals) {
    if (text == refusal.text || (refusal.prefix && text.starts_with(refusal.text))) return text;
  }
  return std::nullopt;
}

Error StatementFailure(std::string msg, const Error& cause) {
  return Error::Typed(model::StatementError{std::move(msg), cause}, "*model.StatementError");
}

// 26 characters of the base32 alphabet from the secure random source.
std::string RandomText() {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::array<unsigned char, 26> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The process cannot go on safely without its secure random source.
    std::abort();
  }
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % 32];
  return out;
}

void Normalise(std::vector<Value>& row) {
  for (Value& value : row) {
    if (auto* u = std::get_if<uint64_t>(&value.data)) value.data = static_cast<int64_t>(*u);
  }
}

// The memory a kept value takes: the value itself and what its texts and members hold.
uint64_t ValueBytes(const Value& value) {
  uint64_t bytes = sizeof(Value);
  std::visit(
      [&](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::string>) {
          bytes += data.size();
        } else if constexpr (std::is_same_v<T, Number>) {
          bytes += data.text.size();
        } else if constexpr (std::is_same_v<T, List>) {
          for (const Value& member : data) bytes += ValueBytes(member);
        } else if constexpr (std::is_same_v<T, StructValue>) {
          for (const std::string& name : data.names) bytes += name.size();
          for (const Value& member : data.values) bytes += ValueBytes(member);
        } else if constexpr (std::is_same_v<T, MapValue>) {
          for (const Value& member : data.keys) bytes += ValueBytes(member);
          for (const Value& member : data.values) bytes += ValueBytes(member);
        }
      },
      value.data);
  return bytes;
}

}  // namespace

std::string QueryEscape(std::string_view text) { return text::QueryEscape(text); }

Error Classify(const Context& ctx, const Error& failure) {
  if (Status ended = ctx.Err(); !ended.ok()) {
    return Error::WithCause(
        printfmt::Sprintf("duckdb execution interrupted (%s): %s", failure.message(), ended.error().message()),
        Error::Join({failure, ended.error()}));
  }
  if (Is(failure, ErrCanceled) || Is(failure, ErrDeadlineExceeded)) {
    return printfmt::Errorf("duckdb execution interrupted: %w", failure);
  }
  if (const EngineError* engine = As<EngineError>(failure)) {
    if (IsStatementFault(engine->type)) return StatementFailure(engine->msg, failure);
  } else if (auto refusal = DriverRefusal(failure)) {
    return StatementFailure(*refusal, failure);
  }
  return printfmt::Errorf("duckdb: %w", failure);
}

std::string InMemoryDSN() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (!folder.ends_with('/')) folder += '/';
  return "?temp_directory=" + QueryEscape(folder + "ot-duckdb-" + RandomText());
}

Result<DB> Open(const Context& ctx, std::string_view path, bool read_only) {
  std::string dsn = read_only || path.empty() ? InMemoryDSN() : std::string(path);
  auto pool = Database::Open(dsn);
  if (!pool) return Fail(printfmt::Errorf("opening duckdb database %s: %w", path, pool.error()));
  auto conn = (*pool)->Connect(ctx);
  if (!conn) {
    (void)(*pool)->Close();
    return Fail(printfmt::Errorf("opening duckdb database %s: %w", path, conn.error()));
  }
  DB db;
  db.pool_ = std::move(*pool);
  db.conn_ = std::move(*conn);
  if (read_only && !path.empty()) {
    auto attached = db.conn_.Exec(ctx, "ATTACH " + sqlname::SQLString(path) + " AS dataset (READ_ONLY)", {});
    if (attached.ok()) attached = db.conn_.Exec(ctx, "USE dataset", {});
    if (!attached.ok()) {
      Error err = printfmt::Errorf("opening duckdb database %s read-only: %w", path, attached.error());
      if (auto closed = db.Close(); !closed.ok()) err = Error::Join({err, closed.error()});
      return Fail(err);
    }
  }
  return db;
}

DB OnConn(Conn conn) {
  DB db;
  db.conn_ = std::move(conn);
  return db;
}

Status DB::Exec(const Context& ctx, std::string_view statement, std::span<const Value> args) {
  auto done = conn_.Exec(ctx, statement, args);
  if (!done.ok()) return Fail(Classify(ctx, done.error()));
  return {};
}

Result<Rows> DB::Query(const Context& ctx, QueryMode mode, std::string_view statement, std::span<const Value> args) {
  return query(ctx, mode, statement, 0, args);
}

Result<Rows> DB::query(const Context& ctx, QueryMode mode, std::string_view statement, int64_t row_limit,
                       std::span<const Value> args, int64_t byte_limit) {
  std::string text;
  switch (mode) {
    case QueryMode::kAsWritten:
      text = std::string(statement);
      break;
    case QueryMode::kVariantsToJSON:
      text = VariantsAsJSON(statement);
      break;
    default:
      return Fail(printfmt::Sprintf("unknown query mode %d", static_cast<int>(mode)));
  }
  auto cursor = conn_.Query(ctx, text, args);
  if (!cursor) return Fail(Classify(ctx, cursor.error()));
  Rows rows;
  rows.columns = cursor->columns();
  uint64_t kept = 0;
  for (;;) {
    auto more = cursor->Next();
    if (!more) return Fail(Classify(ctx, more.error()));
    if (!*more) break;
    if (row_limit > 0 && static_cast<int64_t>(rows.rows.size()) >= row_limit) {
      rows.truncated = true;
      break;
    }
    std::vector<Value> row;
    if (auto scanned = cursor->Scan(row); !scanned.ok()) {
      return Fail(printfmt::Errorf("scanning result row: %w", scanned.error()));
    }
    Normalise(row);
    if (byte_limit > 0) {
      for (const Value& value : row) kept += ValueBytes(value);
      if (kept > static_cast<uint64_t>(byte_limit)) {
        return Fail(printfmt::Errorf("duckdb: the result holds more than %d bytes: %w", byte_limit,
                                  Error::From(ErrResultTooLarge)));
      }
    }
    rows.rows.push_back(std::move(row));
  }
  return rows;
}

Status DB::Raw(const std::function<Status(duckdb_connection)>& op) {
  if (!conn_.valid()) return Fail("duckdb: connection is closed");
  return op(conn_.raw());
}

Status DB::Close() {
  if (closed_) return {};
  closed_ = true;
  conn_.Close();
  if (pool_ != nullptr) return pool_->Close();
  return {};
}

}  // namespace ot::duckdb
