// One libpq connection of the pool (or the migration lock's own), with the relay it may pass
// through.
//
// Statements run with libpq's asynchronous calls on the calling thread, which waits on the
// socket under the caller's context. When the context ends first, the thread sends a cancel
// request (PQcancel, with the cancel object taken from this thread before the statement was
// sent), waits a bounded time for the server to answer, and returns the context's error; the
// connection is then marked spent, since a late cancel would hit its next statement.
//
// Not thread-safe: one thread uses a connection at a time (the pool hands each to one caller).
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/pg/backend/relay.h"
#include "data/pg/backend/value.h"

namespace ot::backend {

class Conn {
 public:
  // Connects with the given libpq keywords under the context, then runs `setup` (the session's
  // settings) once. A failure is libpq's message (never the connection string).
  static Result<std::unique_ptr<Conn>> Connect(const Context& ctx,
                                               const std::vector<std::pair<std::string, std::string>>& options,
                                               std::unique_ptr<Relay> relay, std::string_view setup);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // One parameterised statement; without parameters, the text as ExecScript runs it.
  Result<Outcome> Exec(const Context& ctx, std::string_view sql, const std::vector<Param>& params);
  // Statements without parameters, several allowed (a migration file); the last one's outcome.
  Result<Outcome> ExecScript(const Context& ctx, std::string_view sql);

  // The name in double quotes, escaped by libpq.
  Result<std::string> QuoteIdentifier(std::string_view name);

  // Whether the connection can go back to the pool as it is: open, outside any transaction and
  // never sent a cancel.
  bool Reusable() const;
  bool InFailedOrOpenTransaction() const;
  bool Broken() const;

  std::chrono::steady_clock::time_point created() const { return created_; }
  std::chrono::steady_clock::time_point idle_since() const { return idle_since_; }
  void MarkIdle() { idle_since_ = std::chrono::steady_clock::now(); }

 private:
  Conn() = default;
  Result<Outcome> Run(const Context& ctx, bool sent);

  PGconn* conn_ = nullptr;
  std::unique_ptr<Relay> relay_;
  bool cancel_sent_ = false;
  std::chrono::steady_clock::time_point created_;
  std::chrono::steady_clock::time_point idle_since_;
};

}  // namespace ot::backend
