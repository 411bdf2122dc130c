// The application database of one store namespace: a pool whose every connection works inside
// the namespace's schema, opened with the schema created and migrated.
//
//   OT_ASSIGN_OR_RETURN(auto db, backend::Database::OpenWithDial(ctx, url, "local", {}));
//   OT_ASSIGN_OR_RETURN(auto row, db->QueryRow(ctx, "SELECT slug FROM labs WHERE id = $1", {id}));
//   db->Close();
//
// Opening validates the namespace before anything touches the server, reads the connection
// string (the pool parameters taken out, see conn_config.h), and migrates the schema on one
// dedicated connection outside the pool under the schema's advisory lock (see migrations.h), so
// a pool of one connection cannot deadlock and losing the lock's connection stops the migration.
// Each pooled connection runs `SET search_path TO "ot_<ns>"` and fixes TimeZone UTC, DateStyle
// ISO and bytea_output hex, so every unqualified table name means the namespace's table and text
// forms read back do not depend on the server's settings.
//
// Connections reach the server directly, or through the environment's HTTPS proxy by a CONNECT
// tunnel and a loopback relay (see proxy.h and relay.h), or through the given dialer.
//
// Thread safety: after OpenWithDial returns, every member may be called from any thread at once.
// After Close, statements fail with ErrClosed; the database must outlive none of its leases, so
// holders share it (std::shared_ptr).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/log/log.h"
#include "data/pg/backend/conn_config.h"
#include "data/pg/backend/migrations.h"
#include "data/pg/backend/pool.h"
#include "data/pg/backend/proxy.h"
#include "data/pg/backend/value.h"

namespace ot::backend {

struct OpenOptions {
  // How connections are dialled; none means the proxy-aware dial over `env`.
  Dialer dialer;
  // Where the proxy settings are read; none means the process environment.
  EnvLookup env;
  // Where "postgres: migrations applied" goes; none means the process logger.
  log::Logger* logger = nullptr;
  LockPolicy lock;
};

// A transaction on one pooled connection. Rolled back when dropped unfinished. Not thread-safe.
class Tx {
 public:
  explicit Tx(Pool::Lease lease) : lease_(std::move(lease)) {}
  Result<Outcome> Exec(const Context& ctx, std::string_view sql, const std::vector<Param>& params = {});
  Result<Row> QueryRow(const Context& ctx, std::string_view sql, const std::vector<Param>& params = {});
  Status Commit(const Context& ctx);
  Status Rollback(const Context& ctx);

 private:
  Pool::Lease lease_;
  bool done_ = false;
};

class Database {
 public:
  static Result<std::shared_ptr<Database>> OpenWithDial(const Context& ctx, std::string_view url, std::string_view ns,
                                                        OpenOptions options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Schema() const { return schema_; }

  // One statement on a pooled connection: its rows and affected-row count.
  Result<Outcome> Exec(const Context& ctx, std::string_view sql, const std::vector<Param>& params = {});
  Result<std::vector<Row>> Query(const Context& ctx, std::string_view sql, const std::vector<Param>& params = {});
  // The first row, or ErrNoRows.
  Result<Row> QueryRow(const Context& ctx, std::string_view sql, const std::vector<Param>& params = {});
  Result<Tx> Begin(const Context& ctx);

  // Closes the pool; later calls fail with ErrClosed. Safe to call more than once.
  void Close();

  Result<int64_t> Version(const Context& ctx);
  Status DropSchema(const Context& ctx);
  // Drops every other "ot_" schema whose namespace passes ValidateNamespace and the test; the
  // names dropped, in the order listed.
  Result<std::vector<std::string>> DropStaleSchemas(const Context& ctx,
                                                    const std::function<bool(std::string_view ns)>& test);

  // Connections the pool holds now, for tests.
  int OpenConnections() const { return pool_->Open(); }

 private:
  Database() = default;
  Result<Pool::Lease> Acquire(const Context& ctx);

  std::string schema_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace ot::backend
