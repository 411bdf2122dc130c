/*
 * Opens PostgreSQL connections, directly or through a local relay in front of a tunnel, and lends
 * them out under a fixed maximum. Acquire takes an idle connection or opens a new one and wraps it
 * in a Lease, whose destructor passes it to Release. The idle list, the open count and the closed
 * flag are shared under one mutex, which is let go around dialing, probing, rollback and the
 * closing of connections. The open count also covers connections still being opened, so each path
 * that drops a connection or fails to open one must lower it exactly once.
 */
#include "data/pg/backend/pool.h"

#include "base/printfmt/printfmt.h"
#include "data/pg/backend/errors.h"

namespace ot::backend {
namespace {

// How long handing back a connection may spend rolling back what its caller left open.
constexpr auto kRollbackTimeout = std::chrono::seconds(5);

struct Target {
  std::string network;
  std::string address;
};

// Where libpq would connect: a socket folder (or no host) is "unix", anything else "tcp".
Target TargetOf(const std::vector<std::pair<std::string, std::string>>& options) {
  // When an option is repeated the last value wins, and an empty port leaves the default 5432 in
  // place.
  std::string host, hostaddr, port = "5432";
  for (const auto& [k, v] : options) {
    if (k == "host") host = v;
    if (k == "hostaddr") hostaddr = v;
    if (k == "port" && !v.empty()) port = v;
  }
  // A given hostaddr is what libpq really connects to, so it takes precedence over host here too.
  const std::string& dial_host = hostaddr.empty() ? host : hostaddr;
  // Several hosts, a socket folder or none at all: libpq connects itself.
  if (dial_host.empty() || dial_host.starts_with('/') || dial_host.starts_with('@') ||
      dial_host.find(',') != std::string::npos || port.find(',') != std::string::npos) {
    return {"unix", dial_host};
  }
  // The port is held apart from the host, so a colon here can only belong to an IPv6 address:
  // "::1" becomes "[::1]:5432".
  const bool v6 = dial_host.find(':') != std::string::npos;
  return {"tcp", (v6 ? "[" + dial_host + "]" : dial_host) + ":" + port};
}

}  // namespace

Result<std::unique_ptr<Conn>> ConnFactory::Open(const Context& ctx) const {
  const Target target = TargetOf(options);
  // The options are edited on a copy, since the factory is shared by later opens that must start
  // from the configured values.
  std::vector<std::pair<std::string, std::string>> effective = options;
  std::unique_ptr<Relay> relay;
  if (dialer) {
    OT_ASSIGN_OR_RETURN(auto tunnel, dialer(ctx, target.network, target.address));
    if (tunnel) {
      // A cancel request dials the relay again and gets a tunnel of its own.
      Relay::Redial redial = [dial = dialer, target](const Context& c) -> Result<DialedSocket> {
        // The dialer and target are captured by value because a cancel can come long after Open
        // has returned.
        OT_ASSIGN_OR_RETURN(auto again, dial(c, target.network, target.address));
        if (!again) return Fail("relay: the dial no longer gives a tunnel");
        return std::move(*again);
      };
      OT_ASSIGN_OR_RETURN(relay, Relay::Start(std::move(*tunnel), std::move(redial)));
      // libpq reaches the relay by address; `host` stays for TLS name checks.
      std::erase_if(effective, [](const auto& kv) { return kv.first == "hostaddr" || kv.first == "port"; });
      effective.emplace_back("hostaddr", "127.0.0.1");
      effective.emplace_back("port", std::to_string(relay->port()));
    }
  }
  auto conn = Conn::Connect(ctx, effective, std::move(relay), setup);
  if (!conn) {
    // Deadline and cancel errors go back without the "connecting" prefix.
    if (Is(conn.error(), ErrDeadlineExceeded) || Is(conn.error(), ErrCanceled)) return Fail(conn.error());
    return Fail(printfmt::Errorf("postgres: connecting: %w", conn.error()));
  }
  return conn;
}

std::shared_ptr<Pool> Pool::Create(ConnFactory factory, PoolSettings settings) {
  return std::shared_ptr<Pool>(new Pool(std::move(factory), settings));
}

int Pool::Open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// The count includes the connection under test. With a minimum of 2, one past its idle time goes
// when 3 are idle and stays when 2 are; a broken or over-age one goes regardless of the minimum.
bool Pool::Stale(const Conn& conn, std::chrono::steady_clock::time_point now, int idle_count) const {
  if (conn.Broken()) return true;
  if (now - conn.created() > settings_.max_conn_lifetime) return true;
  return idle_count > settings_.min_conns && now - conn.idle_since() > settings_.max_conn_idle_time;
}

Result<Pool::Lease> Pool::Acquire(const Context& ctx) {
  std::unique_lock lock(mutex_);
  while (true) {
    // Checked on each pass, because Close may have run while this caller waited or had the lock
    // released.
    if (closed_) return Fail(Error::From(ErrClosed));
    OT_RETURN_IF_ERROR(ctx.Err());
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty()) {
      // Release appends at the back, so the most recently used connection is taken first and
      // surplus ones grow old at the front.
      std::unique_ptr<Conn> conn = std::move(idle_.back());
      idle_.pop_back();
      if (Stale(*conn, now, static_cast<int>(idle_.size()) + 1)) {
        --open_;
        lock.unlock();
        conn.reset();
        lock.lock();
        continue;
      }
      if (now - conn->idle_since() > settings_.health_check_period) {
        lock.unlock();
        const bool alive = conn->ExecScript(ctx, "").ok() && conn->Reusable();
        if (!alive) {
          conn.reset();
          lock.lock();
          --open_;
          released_.notify_one();
          continue;
        }
        return Lease(shared_from_this(), std::move(conn));
      }
      return Lease(shared_from_this(), std::move(conn));
    }
    if (open_ < settings_.max_conns) {
      // The slot is claimed before the lock is dropped; otherwise two callers could both see 3 of
      // 4 open and end up with 5.
      ++open_;
      lock.unlock();
      auto conn = factory_.Open(ctx);
      if (!conn) {
        lock.lock();
        --open_;
        released_.notify_one();
        return Fail(conn.error());
      }
      return Lease(shared_from_this(), std::move(*conn));
    }
    // All taken: wait for one to come back, looking at the context now and then.
    released_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  // The rollback runs before the lock is taken, so a slow server delays only this caller. Its
  // result is ignored because Reusable decides below.
  if (conn->InFailedOrOpenTransaction()) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kRollbackTimeout);
    (void)conn->ExecScript(ctx, "ROLLBACK");
    cancel(std::nullopt);
  }
  std::unique_lock lock(mutex_);
  if (closed_ || !conn->Reusable()) {
    --open_;
    lock.unlock();
    conn.reset();
    released_.notify_one();
    return;
  }
  conn->MarkIdle();
  idle_.push_back(std::move(conn));
  released_.notify_one();
}

void Pool::Close() {
  // Declared outside the locked block so that the connections are destroyed after the mutex is
  // released.
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    // Leased connections stay counted until Release sees the closed flag and drops them.
    open_ -= static_cast<int>(idle.size());
  }
  released_.notify_all();
}

Pool::Lease::~Lease() {
  // A moved-from lease holds null pointers and gives nothing back.
  if (pool_ && conn_) pool_->Release(std::move(conn_));
}

}  // namespace ot::backend
