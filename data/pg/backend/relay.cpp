/*
 * Start binds a loopback listener and launches the acceptor thread; Accept pairs each connection
 * with a tunnel and hands both to a new thread in Pipe, which copies bytes until one side ends.
 * Shutdown needs two signals: the eventfd wake_ breaks the threads' own poll calls, while closing_
 * cancels redials and blocked writes, which don't watch the eventfd. Once the acceptor runs,
 * mutex_ guards first_ and pipes_.
 */
#include "data/pg/backend/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ot::backend {
namespace {

// Shared by all relays in the process, so a test that expects zero must first destroy every relay.
std::atomic<int> live_threads{0};

struct ThreadCount {
  ThreadCount() { live_threads.fetch_add(1); }
  ~ThreadCount() { live_threads.fetch_sub(1); }
};

// How long a cancel request may take to get its own tunnel.
constexpr auto kRedialTimeout = std::chrono::seconds(10);

}  // namespace

int Relay::LiveThreads() { return live_threads.load(); }

// The fields the acceptor reads are set before its thread starts, and that thread may hold a raw
// pointer because the destructor joins it. An early failure also passes through the destructor,
// which copes with wake_ at -1 and with no thread to join.
Result<std::unique_ptr<Relay>> Relay::Start(DialedSocket first, Redial redial) {
  std::unique_ptr<Relay> relay(new Relay());
  relay->listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!relay->listener_.valid()) return Fail(std::string("relay: socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is still 0, so the kernel picks a free port and getsockname reads it back. After
  // listen, a client may connect before the acceptor reaches poll; it waits in the backlog.
  if (::bind(relay->listener_.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(relay->listener_.fd(), 8) != 0 ||
      ::getsockname(relay->listener_.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Fail(std::string("relay: listening on loopback: ") + std::strerror(errno));
  }
  relay->port_ = ntohs(addr.sin_port);
  relay->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (relay->wake_ < 0) return Fail(std::string("relay: eventfd: ") + std::strerror(errno));
  relay->first_ = std::move(first);
  relay->redial_ = std::move(redial);
  relay->acceptor_ = std::thread([r = relay.get()] { r->Accept(); });
  return relay;
}

// The acceptor is joined before pipes_ is taken, since until then it could add another thread.
// wake_ is closed last because the pipes are still polling it.
Relay::~Relay() {
  closing_.cancel(std::nullopt);
  if (wake_ >= 0) {
    // No thread reads the eventfd, so this one write leaves it readable and wakes them all, even a
    // pipe that reaches its poll later.
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> pipes;
  {
    std::lock_guard lock(mutex_);
    pipes.swap(pipes_);
  }
  for (std::thread& t : pipes) t.join();
  if (wake_ >= 0) ::close(wake_);
}

void Relay::Accept() {
  ThreadCount count;
  try {
    while (true) {
      pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      Socket client(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) continue;
      std::optional<DialedSocket> tunnel;
      {
        std::lock_guard lock(mutex_);
        // The swap leaves first_ empty, so later connections find nothing here and must redial.
        tunnel.swap(first_);
      }
      if (!tunnel) {
        // A later connection (libpq's cancel request) gets a fresh tunnel; the wait is bounded
        // and ends early when the relay closes.
        auto [ctx, cancel] = Context::WithTimeout(closing_.ctx, kRedialTimeout);
        auto dialed = redial_(ctx);
        cancel(std::nullopt);
        if (!dialed) continue;  // the client sees the connection close
        tunnel = std::move(*dialed);
      }
      std::lock_guard lock(mutex_);
      pipes_.emplace_back(
          [this, c = std::move(client), t = std::move(*tunnel)]() mutable { Pipe(std::move(c), std::move(t)); });
    }
  } catch (...) {
    // A thread must not end the process: the relay stops accepting and libpq sees closed sockets.
  }
}

void Relay::Pipe(Socket client, DialedSocket tunnel) {
  ThreadCount count;
  try {
    const Context& background = closing_.ctx;
    if (!tunnel.pending.empty() && !WriteAll(background, client.fd(), tunnel.pending).ok()) return;
    char buffer[64 * 1024];
    while (true) {
      pollfd fds[3] = {{client.fd(), POLLIN, 0}, {tunnel.socket.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents != 0) return;
      for (int side = 0; side < 2; ++side) {
        if (fds[side].revents == 0) continue;
        const int from = fds[side].fd, to = fds[1 - side].fd;
        // Poll can report a socket ready when no data is there; MSG_DONTWAIT keeps such a case
        // from blocking where wake_ can't end it.
        const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
        // End of stream on either side ends both directions.
        if (n == 0) return;
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
          return;
        }
        if (!WriteAll(background, to, std::string_view(buffer, static_cast<size_t>(n))).ok()) return;
      }
    }
  } catch (...) {
  }
}

}  // namespace ot::backend
