/*
 * Runs statements over one libpq connection while letting a Context end any wait. Connect drives
 * the asynchronous handshake and then an optional setup script; Exec and ExecScript send a
 * statement and pass control to Run, which waits on the socket, asks the server to cancel if the
 * context ends, and drains the results. Run leaves its mark in cancel_sent_ and, when it gives up,
 * in a null conn_, and both make Reusable refuse the connection.
 */
#include "data/pg/backend/conn.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/printfmt/printfmt.h"
#include "data/pg/backend/errors.h"
#include "data/pg/backend/socket.h"

namespace ot::backend {
namespace {

// After a cancel request, how long to wait for the server's answer before giving up on the
// connection.
constexpr auto kCancelGrace = std::chrono::seconds(5);

// libpq ends its messages with a newline, which would spoil an error embedded in other text. A
// null message becomes an empty string.
std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Copies the fields out of the result, so the error stays valid after PQclear. A field the server
// did not send reads as an empty string.
Error ServerFailure(const PGresult* res) {
  auto field = [&](int code) {
    const char* v = PQresultErrorField(res, code);
    return std::string(v ? v : "");
  };
  ServerError err{field(PG_DIAG_SEVERITY), field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY),
                  field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_CONSTRAINT_NAME)};
  // Results that libpq makes itself, for example on a lost connection, may lack these fields, so
  // the severity gets a default and the message falls back to the whole error text.
  if (err.severity.empty()) err.severity = "ERROR";
  if (err.message.empty()) err.message = Trimmed(PQresultErrorMessage(res));
  return Error::Typed(std::move(err), "*pgconn.PgError");
}

// Copies every value, since the memory belongs to the result and goes with PQclear. SQL NULL
// becomes an empty optional, which keeps it distinct from an empty string.
Outcome Collect(const PGresult* res) {
  Outcome out;
  const int fields = PQnfields(res), rows = PQntuples(res);
  out.columns.reserve(fields);
  for (int f = 0; f < fields; ++f) out.columns.emplace_back(PQfname(res, f));
  out.rows.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    std::vector<std::optional<std::string>> values;
    values.reserve(fields);
    for (int f = 0; f < fields; ++f) {
      if (PQgetisnull(res, r, f)) {
        values.emplace_back();
      } else {
        values.emplace_back(std::string(PQgetvalue(res, r, f), PQgetlength(res, r, f)));
      }
    }
    out.rows.emplace_back(std::move(values));
  }
  // PQcmdTuples gives the count as text: "3" after an UPDATE of three rows, and an empty string
  // for commands without a count, in which case affected keeps its initial value.
  const char* tuples = PQcmdTuples(const_cast<PGresult*>(res));
  if (tuples != nullptr && *tuples != '\0') std::from_chars(tuples, tuples + std::strlen(tuples), out.affected);
  return out;
}

}  // namespace

// Takes ownership of the relay and returns a connection in blocking mode with the setup script
// already run. The key and value arrays only borrow from options, which must stay unchanged during
// the call.
Result<std::unique_ptr<Conn>> Conn::Connect(const Context& ctx,
                                            const std::vector<std::pair<std::string, std::string>>& options,
                                            std::unique_ptr<Relay> relay, std::string_view setup) {
  std::vector<const char*> keys, values;
  int connect_timeout = 0;
  for (const auto& [k, v] : options) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
    if (k == "connect_timeout") connect_timeout = std::atoi(v.c_str());
  }
  // libpq's asynchronous connect leaves connect_timeout to its caller; libpq counts values
  // below 2 as 2 seconds, and 0 as none.
  std::optional<Context::Cancellable> limited;
  // A connect_timeout of 1 therefore waits 2 seconds, and 0 or text that is not a number leaves
  // only the caller's context as a limit.
  if (connect_timeout > 0) {
    limited = Context::WithTimeout(ctx, std::chrono::seconds(std::max(2, connect_timeout)));
  }
  const Context& connecting = limited ? limited->ctx : ctx;
  // Cancels the time limit on every return path. It refers to limited, so it must be declared
  // after it and be destroyed first.
  struct Release {
    std::optional<Context::Cancellable>& limited;
    ~Release() {
      if (limited) limited->cancel(std::nullopt);
    }
  } release{limited};
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // Owning the object from here on means each early return below closes the libpq connection
  // through the destructor.
  std::unique_ptr<Conn> conn(new Conn());
  conn->relay_ = std::move(relay);
  conn->created_ = conn->idle_since_ = std::chrono::steady_clock::now();
  conn->conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn->conn_ == nullptr) return Fail("out of memory");
  if (PQstatus(conn->conn_) == CONNECTION_BAD) return Fail(Trimmed(PQerrorMessage(conn->conn_)));
  // libpq requires the first wait to be for writing, before PQconnectPoll has been called at all.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return Fail(Trimmed(PQerrorMessage(conn->conn_)));
    // The socket is asked for on each round because libpq may switch to another one during the
    // handshake, for instance when it tries the next host.
    Status ready = WaitReady(connecting, PQsocket(conn->conn_), state == PGRES_POLLING_READING ? POLLIN : POLLOUT);
    if (!ready.ok()) {
      // The connection string's own limit reads as libpq words it; the caller's as the caller's.
      if (ctx.Err().ok()) return Fail("timeout expired");
      return Fail(ready.error());
    }
    state = PQconnectPoll(conn->conn_);
  }
  // In blocking mode a send call writes out the whole statement before it returns, so Run has no
  // need to flush.
  if (PQsetnonblocking(conn->conn_, 0) != 0) return Fail(Trimmed(PQerrorMessage(conn->conn_)));
  // The setup runs under the caller's context, not under connect_timeout, and its failure discards
  // the new connection.
  if (!setup.empty()) OT_RETURN_IF_ERROR(conn->ExecScript(ctx, setup));
  return conn;
}

Conn::~Conn() {
  if (conn_ != nullptr) PQfinish(conn_);
}

bool Conn::Broken() const { return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK; }

// A broken connection answers false, as there is no transaction left to end on it.
bool Conn::InFailedOrOpenTransaction() const {
  if (Broken()) return false;
  const PGTransactionStatusType st = PQtransactionStatus(conn_);
  return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
}

// A cancel request travels on a separate connection and may take effect late, hitting whatever
// statement runs next. Once one was sent, the connection is never offered for reuse, even if it
// looks idle.
bool Conn::Reusable() const { return !Broken() && !cancel_sent_ && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

Result<Outcome> Conn::Exec(const Context& ctx, std::string_view sql, const std::vector<Param>& params) {
  // Without parameters the simple protocol runs the text, several statements allowed.
  if (params.empty()) return ExecScript(ctx, sql);
  OT_RETURN_IF_ERROR(ctx.Err());
  const std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) {
    // libpq sends a parameter up to its first NUL: refused rather than silently cut.
    if (p.text() && p.text()->find('\0') != std::string::npos) {
      // values holds the parameters accepted so far, so with one accepted the message names
      // parameter 2, matching $2 in the SQL.
      return Fail("postgres: statement parameter " + std::to_string(values.size() + 1) + " holds a NUL byte");
    }
    values.push_back(p.text() ? p.text()->c_str() : nullptr);
  }
  // The null arrays let the server infer parameter types and mark every value as text; the final 0
  // asks for results as text, which Collect relies on. A null value pointer is sent as SQL NULL.
  const bool sent = PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                      nullptr, nullptr, 0) == 1;
  return Run(ctx, sent);
}

Result<Outcome> Conn::ExecScript(const Context& ctx, std::string_view sql) {
  OT_RETURN_IF_ERROR(ctx.Err());
  const std::string text(sql);
  return Run(ctx, PQsendQuery(conn_, text.c_str()) == 1);
}

// Waits for the statement sent just before and returns the outcome of its last result, or the
// first failure. When the context ends, the statement gets one cancel request and a bounded time
// to stop.
Result<Outcome> Conn::Run(const Context& ctx, bool sent) {
  if (!sent) return Fail(Trimmed(PQerrorMessage(conn_)));
  // Taken on this thread before waiting: PQgetCancel reads the connection, PQcancel does not.
  std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> canceller(PQgetCancel(conn_), &PQfreeCancel);
  std::optional<Error> ended;  // the context's error, once it ended mid-statement
  // The grace period hangs off the background context because ctx has already ended by the time it
  // is needed.
  auto [grace, stop_grace] = Context::WithCancel(Context::Background());
  Context waiting = ctx;
  while (true) {
    // Input is read before each wait: data already buffered by libpq would not make the socket
    // readable again.
    if (PQconsumeInput(conn_) != 1) return Fail(Trimmed(PQerrorMessage(conn_)));
    if (!PQisBusy(conn_)) break;
    Status ready = WaitReady(waiting, PQsocket(conn_), POLLIN);
    if (ready.ok()) continue;
    // A second failed wait means the grace period failed too. Clearing conn_ makes Broken true and
    // keeps the destructor from finishing the connection twice.
    if (ended) {
      // The server did not answer the cancel in time: the connection is given up.
      PQfinish(conn_);
      conn_ = nullptr;
      stop_grace(std::nullopt);
      return Fail(*ended);
    }
    ended = ready.error();
    cancel_sent_ = true;
    char reason[256];
    // The result is ignored, since an undelivered request ends the same way as an unanswered one:
    // the 5 second wait runs out.
    if (canceller) PQcancel(canceller.get(), reason, sizeof reason);
    auto bounded = Context::WithTimeout(grace, kCancelGrace);
    waiting = bounded.ctx;
  }
  stop_grace(std::nullopt);
  std::optional<Outcome> outcome;
  std::optional<Error> failure;
  // libpq accepts no new statement until PQgetResult has returned null, so the loop keeps draining
  // after a failure.
  while (PGresult* res = PQgetResult(conn_)) {
    const ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) {
      // Each success replaces the one before: an INSERT followed by a SELECT yields the SELECT's
      // rows.
      if (!failure) outcome = Collect(res);
    } else if (!failure) {
      failure = ServerFailure(res);
    }
    PQclear(res);
  }
  // A statement the cancel stopped reports the context's error; a cancel nobody here sent is the
  // server's error like any other.
  if (ended) return Fail(*ended);
  if (failure) return Fail(*failure);
  if (!outcome) return Fail(Trimmed(PQerrorMessage(conn_)));
  return std::move(*outcome);
}

// Returns the name with its surrounding double quotes, inner ones doubled: my"t becomes "my""t".
// libpq needs the connection for its encoding and allocates the text, which is why it is copied
// and released with PQfreemem.
Result<std::string> Conn::QuoteIdentifier(std::string_view name) {
  char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
  if (quoted == nullptr) return Fail(Trimmed(PQerrorMessage(conn_)));
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

}  // namespace ot::backend
