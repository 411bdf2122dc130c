/*
 * Dials TCP and writes to sockets so that a wait on a socket ends with its context. DialTCP splits
 * and resolves the address, then tries the results in turn. Both it and WriteAll make socket calls
 * that don't block and leave the waiting to WaitReady, which polls in short slices and checks the
 * context before each.
 */
#include "data/pg/backend/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/printfmt/printfmt.h"

namespace ot::backend {
namespace {

// How often a wait looks at the context for a cancellation (a deadline is waited exactly).
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

}  // namespace

// Resetting fd_ makes a second call do nothing; otherwise it could close an unrelated descriptor
// that had been given the same number.
void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Brackets let a host contain colons: "[::1]:5432" gives "::1" and "5432", while "::1:5432" is
// refused because a colon remains before the last one. An empty port, as in "db:", passes. On an
// error neither output is changed.
Status SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  const auto missing = [&] { return printfmt::Errorf("address %s: missing port in address", address); };
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return printfmt::Errorf("address %s: missing ']' in address", address);
    if (close + 1 >= address.size() || address[close + 1] != ':') return missing();
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
    return {};
  }
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return missing();
  if (address.substr(0, colon).find(':') != std::string_view::npos) {
    return printfmt::Errorf("address %s: too many colons in address", address);
  }
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  return {};
}

// Any event ends the wait, including an error or hangup on the descriptor, so success means only
// that the caller should try its call and see. A context that has already ended fails even if the
// descriptor is ready.
Status WaitReady(const Context& ctx, int fd, short events) {
  while (true) {
    OT_RETURN_IF_ERROR(ctx.Err());
    auto slice = kCancelPoll;
    if (auto deadline = ctx.Deadline()) {
      // Rounding up turns 0.4 ms left into a 1 ms wait instead of a busy loop of zero waits. The
      // clamp gives 20 ms when 300 ms are left, and 0 once the deadline has passed, because poll
      // takes a negative timeout as forever.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
      slice = std::clamp(left, std::chrono::milliseconds(0), kCancelPoll);
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return Error::New(std::string("poll: ") + std::strerror(errno));
  }
}

// Sends first and waits only when the kernel won't take more, so the context is checked only then.
// MSG_DONTWAIT gives this behavior on blocking sockets too, and MSG_NOSIGNAL turns a closed peer
// into an error instead of a SIGPIPE.
Status WriteAll(const Context& ctx, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      OT_RETURN_IF_ERROR(WaitReady(ctx, fd, POLLOUT));
      continue;
    }
    return Error::New(std::string("write: ") + std::strerror(errno));
  }
  return {};
}

Result<Socket> DialTCP(const Context& ctx, std::string_view address) {
  std::string host, port;
  OT_RETURN_IF_ERROR(SplitHostPort(address, host, port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Fail(printfmt::Sprintf("dial tcp %s: lookup %s: %s", address, host, ::gai_strerror(rc)));
  }
  std::string last = "no address";
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    Socket socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!socket.valid()) {
      last = std::strerror(errno);
      continue;
    }
    // The socket is non-blocking, so EINPROGRESS is the normal answer and the wait below can
    // follow the context. Other failures move on to the next address.
    if (::connect(socket.fd(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    if (Status s = WaitReady(ctx, socket.fd(), POLLOUT); !s.ok()) {
      ::freeaddrinfo(found);
      return Fail(printfmt::Errorf("dial tcp %s: %w", address, s.error()));
    }
    // POLLOUT says only that the attempt is over; SO_ERROR tells whether it connected.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      last = std::strerror(err);
      continue;
    }
    ::freeaddrinfo(found);
    // The socket is still non-blocking, so its users must expect EAGAIN.
    return socket;
  }
  ::freeaddrinfo(found);
  return Fail(printfmt::Sprintf("dial tcp %s: connect: %s", address, last));
}

}  // namespace ot::backend
