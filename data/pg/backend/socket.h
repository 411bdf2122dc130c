// Plain TCP sockets for the proxy tunnel and its loopback relay: dialling and waiting under a
// context's deadline, and writing whole buffers without SIGPIPE.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::backend {

// An owned socket descriptor, closed on destruction. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// A connected socket and the bytes already read from it that belong to the stream after the
// proxy's answer; they are handed on before anything read later.
struct DialedSocket {
  Socket socket;
  std::string pending;
};

// Dials "host:port" over TCP (host resolved here) under the context. The address must carry a
// port: "missing port in address" otherwise.
Result<Socket> DialTCP(const Context& ctx, std::string_view address);

// Waits until the descriptor is ready for `events` (POLLIN, POLLOUT) or the context ends.
Status WaitReady(const Context& ctx, int fd, short events);

// Writes all of `bytes`, waiting under the context while the socket is full.
Status WriteAll(const Context& ctx, int fd, std::string_view bytes);

// Splits "host:port" (a bracketed IPv6 host allowed); fails with "missing port in address".
Status SplitHostPort(std::string_view address, std::string& host, std::string& port);

}  // namespace ot::backend
