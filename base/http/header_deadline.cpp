#include "base/http/header_deadline.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/log/log.h"

namespace ot::http {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait looks at whether the server stops.
constexpr auto kSlice = 100ms;

// When the accept loop took up the connection that the current pool thread serves: the
// library accepts and queues in one step, so the queue stamps each task.
thread_local std::optional<Clock::time_point> accepted_at;

class AcceptStampedPool final : public httplib::TaskQueue {
 public:
  explicit AcceptStampedPool(size_t threads) : pool_(threads) {}
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn), at = Clock::now()] {
      accepted_at = at;
      fn();
      accepted_at.reset();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

int PollMillis(Clock::duration left) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 0, kSlice.count()));
}

void AddressOf(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                 : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (got != 0) return;
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> serv{};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host.data(), host.size(), serv.data(), serv.size(),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host.data();
  port = std::atoi(serv.data());
}

// One accepted connection, read through a buffer. While a header is expected, reads end at
// its deadline; otherwise they wait for the client, until the server stops.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const std::atomic<socket_t>& listening, Clock::duration read_after_stop,
                   Clock::duration write_timeout)
      : sock_(sock), listening_(listening), read_after_stop_(read_after_stop), write_timeout_(write_timeout) {}

  void ExpectHeader(Clock::time_point deadline) { header_deadline_ = deadline; }
  void HeaderRead() { header_deadline_.reset(); }
  bool Late() const { return late_; }

  // Waits for the first byte of the next request; false when it did not come by the header's
  // deadline, the client left or the server stops.
  bool AwaitRequest() { return Buffered() || WaitReadable(true); }

  bool is_readable() const override { return Buffered() || WaitReadable(false); }

  bool is_writable() const override {
    if (late_) return false;
    const Clock::time_point end = Clock::now() + write_timeout_;
    while (true) {
      pollfd p{.fd = sock_, .events = POLLOUT, .revents = 0};
      int ready = ::poll(&p, 1, PollMillis(end - Clock::now()));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) break;
      if (Clock::now() >= end) return false;
    }
    // The client may have left while nothing was being read: a stream learns it here.
    pollfd p{.fd = sock_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    char byte;
    return ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!Buffered()) {
      if (!WaitReadable(false)) return -1;
      ssize_t got = Receive(buffer_.data(), buffer_.size());
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // A late header gets no answer: the connection just closes.
    if (late_ || !is_writable()) return -1;
    while (true) {
      // The socket's send timeout (the server's write timeout) bounds a send that blocks.
      ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (sent >= 0 || errno != EINTR) return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool Buffered() const { return begin_ < end_; }

  ssize_t Receive(char* into, size_t size) {
    while (true) {
      ssize_t got = ::recv(sock_, into, size, 0);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

  // Waits until the socket has bytes (or its end) to read. `idle`: no request is under way,
  // so a stopping server ends the wait at once.
  bool WaitReadable(bool idle) const {
    std::optional<Clock::time_point> stop_end;
    while (true) {
      if (late_) return false;
      const Clock::time_point now = Clock::now();
      Clock::time_point end = now + kSlice;
      if (listening_.load() == INVALID_SOCKET) {
        if (idle) return false;
        if (!stop_end) stop_end = now + read_after_stop_;
        end = std::min(end, *stop_end);
      }
      if (header_deadline_) end = std::min(end, *header_deadline_);
      pollfd p{.fd = sock_, .events = POLLIN, .revents = 0};
      int ready = ::poll(&p, 1, PollMillis(end - now));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
      const Clock::time_point after = Clock::now();
      if (header_deadline_ && after >= *header_deadline_) {
        late_ = true;
        return false;
      }
      if (stop_end && after >= *stop_end) return false;
    }
  }

  socket_t sock_;
  const std::atomic<socket_t>& listening_;
  Clock::duration read_after_stop_;
  Clock::duration write_timeout_;
  std::optional<Clock::time_point> header_deadline_;
  mutable bool late_ = false;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

HeaderDeadlineServer::HeaderDeadlineServer(std::chrono::milliseconds header_timeout,
                                           std::chrono::milliseconds read_after_stop, size_t threads)
    : header_timeout_(header_timeout), read_after_stop_(read_after_stop) {
  new_task_queue = [threads] { return new AcceptStampedPool(threads); };
  // What the answers' Keep-Alive header announces: the idle wait is part of the next header's
  // deadline.
  set_keep_alive_timeout(std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(header_timeout).count()));
}

bool HeaderDeadlineServer::process_and_close_socket(socket_t sock) {
  const auto write_timeout = std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
  timeval tv{.tv_sec = static_cast<time_t>(write_timeout_sec_),
             .tv_usec = static_cast<suseconds_t>(write_timeout_usec_)};
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = false;
  try {
    ConnectionStream stream(sock, svr_sock_, read_after_stop_, write_timeout);
    Clock::time_point deadline = accepted_at.value_or(Clock::now()) + header_timeout_;
    for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_.load() != INVALID_SOCKET; --left) {
      stream.ExpectHeader(deadline);
      if (!stream.AwaitRequest()) break;
      bool closed = false;
      ok = process_request(stream, left == 1, closed, [&stream](httplib::Request&) { stream.HeaderRead(); });
      if (!ok || closed || stream.Late()) break;
      deadline = Clock::now() + header_timeout_;
    }
  } catch (const std::exception& e) {
    log::Default().Error("http: serving a connection failed", {{"err", e.what()}});
    ok = false;
  } catch (...) {
    log::Default().Error("http: serving a connection failed", {{"err", "an exception of unknown type"}});
    ok = false;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace ot::http
