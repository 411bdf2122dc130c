// A loopback relay between libpq and a tunnel: libpq has no dial hook, so a connection that must
// pass through a proxy connects to 127.0.0.1 at the relay's port instead, and the relay pipes the
// bytes to and from the tunnel.
//
//   OT_ASSIGN_OR_RETURN(auto relay, Relay::Start(std::move(tunnel), redial));
//   // libpq: hostaddr=127.0.0.1 port=<relay->port()>, host kept for TLS name checks
//
// The first connection accepted gets the tunnel opened before libpq started (so a refused
// CONNECT reached the caller already). The relay keeps listening for the connection's life: a
// cancel request, which libpq sends over a new connection to the same address, gets a tunnel of
// its own from `redial`. Bytes the proxy sent past its answer go to libpq first.
//
// Each accepted connection is piped by a thread of the relay's own; the destructor closes the
// listener and every tunnel and joins all threads. Nothing escapes those threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/pg/backend/socket.h"

namespace ot::backend {

class Relay {
 public:
  using Redial = std::function<Result<DialedSocket>(const Context& ctx)>;

  static Result<std::unique_ptr<Relay>> Start(DialedSocket first, Redial redial);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // Threads still running (the acceptor and each live pipe): for tests that a closed handle
  // leaves none behind.
  static int LiveThreads();

 private:
  Relay() = default;
  void Accept();
  void Pipe(Socket client, DialedSocket tunnel);

  Socket listener_;
  int port_ = 0;
  int wake_ = -1;  // an eventfd that ends every wait when the relay closes
  Redial redial_;
  Context::Cancellable closing_ = Context::WithCancel(Context::Background());  // ended by the destructor
  std::mutex mutex_;
  std::optional<DialedSocket> first_;
  std::vector<std::thread> pipes_;
  std::thread acceptor_;
};

}  // namespace ot::backend
