// The connection pool shared by every store: connections made on demand up to a maximum, each
// entering the namespace's schema through the session setup when it is made.
//
//   OT_ASSIGN_OR_RETURN(auto lease, pool->Acquire(ctx));
//   OT_ASSIGN_OR_RETURN(auto outcome, lease->Exec(ctx, "SELECT 1", {}));
//   // the lease hands the connection back when it goes out of scope
//
// A connection comes back to the idle list only when it is reusable: one left inside a
// transaction is rolled back first, one broken or sent a cancel is closed. Idle connections
// past the idle time (beyond the minimum kept) or the lifetime are closed when next looked at;
// one idle past the health-check period is probed before reuse.
//
// Thread-safe: any number of threads may acquire and release at once. Close() fails every later
// Acquire with ErrClosed; leases still out close their connections when they come back.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/pg/backend/conn.h"
#include "data/pg/backend/conn_config.h"
#include "data/pg/backend/proxy.h"

namespace ot::backend {

// What a new connection needs: libpq's options, the dial that decides on a tunnel, and the
// session setup statements.
struct ConnFactory {
  std::vector<std::pair<std::string, std::string>> options;
  Dialer dialer;
  std::string setup;

  // Opens one connection, through a relay when the dialer returns a tunnel. A dial failure is
  // returned as is; a libpq failure as "postgres: connecting: %w".
  Result<std::unique_ptr<Conn>> Open(const Context& ctx) const;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  class Lease;

  static std::shared_ptr<Pool> Create(ConnFactory factory, PoolSettings settings);

  // Waits under the context for a connection when all are taken.
  Result<Lease> Acquire(const Context& ctx);
  void Close();

  // Connections open now (idle and leased).
  int Open() const;

 private:
  Pool(ConnFactory factory, PoolSettings settings) : factory_(std::move(factory)), settings_(settings) {}
  void Release(std::unique_ptr<Conn> conn);
  bool Stale(const Conn& conn, std::chrono::steady_clock::time_point now, int idle_count) const;

  const ConnFactory factory_;
  const PoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::deque<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  bool closed_ = false;
};

// One connection lent to one caller. Move-only; returns the connection on destruction.
class Pool::Lease {
 public:
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
};

}  // namespace ot::backend
