#include "base/http/reading_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/canonjson/json.h"
#include "base/http/request_framing.h"
#include "base/log/log.h"

namespace ot::http {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// How often the reading thread looks at whether the server stops.
constexpr auto kSlice = 100ms;
// How long a refused connection is read (and what comes dropped) before it closes, so the
// client receives the answer instead of a reset.
constexpr auto kLinger = 1s;
// The most bytes taken from one connection in one turn of the reading thread.
constexpr size_t kReadTurn = size_t{1} << 20;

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

void CloseSocket(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

// One whole request for the library to answer: it reads the request's bytes and then an end,
// so a body is exactly what its framing declared. Writes go to the client's socket.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(socket_t sock, std::string_view request, Clock::duration write_timeout)
      : sock_(sock), request_(request), write_timeout_(write_timeout) {}

  bool is_readable() const override { return read_ < request_.size(); }

  bool is_writable() const override {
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
    size_t n = std::min(size, request_.size() - read_);
    std::memcpy(ptr, request_.data() + read_, n);
    read_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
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
  socket_t sock_;
  std::string_view request_;
  size_t read_ = 0;
  Clock::duration write_timeout_;
};

}  // namespace

// A connection between requests or while one arrives. The reading thread owns it while it
// reads; a worker owns it while it answers.
struct ReadingServer::Connection {
  enum class Phase {
    Header,    // waiting for a whole header, until `deadline`
    Body,      // waiting for the body's bytes; `deadline` moves with each byte
    Draining,  // refused: what comes is dropped until the client leaves or `deadline`
  };

  socket_t sock;
  std::string bytes;  // received and not yet answered
  Phase phase = Phase::Header;
  Clock::time_point deadline;
  bool stop_noted = false;
  size_t requests_left = 0;
  HeaderScan header;
  ChunkScan chunks;
  size_t request_end = 0;
};

struct ReadingServer::Reader {
  Reader(ReadingServer& owner, size_t workers) : server(owner), pool(workers) {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    thread = std::thread([this] { Run(); });
  }
  ~Reader() {
    ::close(wake[0]);
    ::close(wake[1]);
  }

  // Queues a connection (accepted, or back from a worker) for the reading thread; closes it
  // when that thread has ended.
  void Take(std::shared_ptr<Connection> conn) {
    {
      std::lock_guard lock(mu);
      if (!ended) {
        incoming.push_back(std::move(conn));
        conn = nullptr;
      }
    }
    if (conn) {
      CloseSocket(conn->sock);
      return;
    }
    Wake();
  }

  // The accept loop has ended: the reading thread returns once its connections have, then
  // every queued request is answered.
  void Finish() {
    {
      std::lock_guard lock(mu);
      finishing = true;
    }
    Wake();
    if (thread.joinable()) thread.join();
    pool.shutdown();
  }

  void Wake() const {
    char byte = 1;
    (void)!::write(wake[1], &byte, 1);
  }

  void Run();
  // Reads what the connection has; false when it is to close.
  bool Receive(Connection& conn);
  // Moves the connection on with what it holds; false when it is to close or was handed to a
  // worker (either way the reading thread lets it go).
  bool Advance(const std::shared_ptr<Connection>& conn);
  void Refuse(Connection& conn, int status, const std::string& message);

  ReadingServer& server;
  httplib::ThreadPool pool;
  int wake[2] = {-1, -1};
  std::thread thread;

  std::mutex mu;
  std::vector<std::shared_ptr<Connection>> incoming;
  bool finishing = false;
  bool ended = false;
};

void ReadingServer::Reader::Run() {
  std::vector<std::shared_ptr<Connection>> open;
  std::vector<pollfd> polled;
  while (true) {
    std::vector<std::shared_ptr<Connection>> taken;
    {
      std::lock_guard lock(mu);
      taken.swap(incoming);
      if (finishing && open.empty() && taken.empty()) {
        ended = true;
        return;
      }
    }
    for (auto& conn : taken) {
      // A kept-alive connection may hold its next request already.
      if (Advance(conn)) open.push_back(std::move(conn));
    }

    const Clock::time_point now = Clock::now();
    const bool stopping = server.svr_sock_.load() == INVALID_SOCKET;
    Clock::time_point wake_at = now + kSlice;
    std::erase_if(open, [&](const std::shared_ptr<Connection>& conn) {
      if (stopping && !conn->stop_noted) {
        conn->stop_noted = true;
        if (conn->phase == Connection::Phase::Header && conn->bytes.empty()) {
          CloseSocket(conn->sock);
          return true;
        }
        conn->deadline = std::min(conn->deadline, now + server.limits_.read_after_stop);
      }
      if (now >= conn->deadline) {
        CloseSocket(conn->sock);
        return true;
      }
      wake_at = std::min(wake_at, conn->deadline);
      return false;
    });

    polled.assign(1, pollfd{.fd = wake[0], .events = POLLIN, .revents = 0});
    for (const auto& conn : open) polled.push_back(pollfd{.fd = conn->sock, .events = POLLIN, .revents = 0});
    int ready = ::poll(polled.data(), polled.size(), PollMillis(wake_at - now));
    if (ready <= 0) continue;
    if (polled[0].revents != 0) {
      char drained[64];
      while (::read(wake[0], drained, sizeof drained) > 0) {
      }
    }
    std::vector<std::shared_ptr<Connection>> kept;
    kept.reserve(open.size());
    for (size_t i = 0; i < open.size(); ++i) {
      std::shared_ptr<Connection>& conn = open[i];
      if (polled[i + 1].revents == 0) {
        kept.push_back(std::move(conn));
        continue;
      }
      if (!Receive(*conn)) {
        CloseSocket(conn->sock);
        continue;
      }
      if (Advance(conn)) kept.push_back(std::move(conn));
    }
    open.swap(kept);
  }
}

bool ReadingServer::Reader::Receive(Connection& conn) {
  std::array<char, 64 * 1024> buffer;
  size_t taken = 0;
  while (taken < kReadTurn) {
    ssize_t got = ::recv(conn.sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The client left (or broke the connection): what it sent is not a whole request, or
    // Advance would have handed it over already.
    if (got <= 0) return false;
    taken += static_cast<size_t>(got);
    if (conn.phase != Connection::Phase::Draining) conn.bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  if (conn.phase == Connection::Phase::Body) conn.deadline = Clock::now() + server.limits_.body_pause;
  return true;
}

bool ReadingServer::Reader::Advance(const std::shared_ptr<Connection>& conn) {
  const size_t max_body = server.payload_max_length_;
  if (conn->phase == Connection::Phase::Header) {
    conn->header = ScanHeader(conn->bytes, CPPHTTPLIB_REQUEST_URI_MAX_LENGTH, kMaxHeaderBytes, max_body);
    if (conn->header.state == ScanState::More) return true;
    if (conn->header.state == ScanState::Refused) {
      Refuse(*conn, conn->header.status, conn->header.message);
      return true;
    }
    if (conn->header.expect_end != 0) {
      // The client waits to hear that its body is wanted before it sends it; the library, which
      // would say so again, never sees the field.
      if (conn->header.framing != Framing::None) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)::send(conn->sock, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      conn->bytes.erase(conn->header.expect_begin, conn->header.expect_end - conn->header.expect_begin);
      conn->header.header_end -= conn->header.expect_end - conn->header.expect_begin;
    }
    conn->phase = Connection::Phase::Body;
    conn->chunks = {};
    conn->deadline = Clock::now() + server.limits_.body_pause;
  }
  if (conn->phase == Connection::Phase::Draining) return true;

  const HeaderScan& header = conn->header;
  switch (header.framing) {
    case Framing::None:
      conn->request_end = header.header_end;
      break;
    case Framing::Length:
      if (conn->bytes.size() - header.header_end < header.length) return true;
      conn->request_end = header.header_end + header.length;
      break;
    case Framing::Chunked: {
      ScanState state = ScanChunks(conn->bytes, header.header_end, conn->chunks, max_body);
      if (state == ScanState::More) return true;
      if (state == ScanState::Refused) {
        Refuse(*conn, conn->chunks.status, conn->chunks.message);
        return true;
      }
      conn->request_end = conn->chunks.at;
      break;
    }
  }
  pool.enqueue([this, conn] { server.Answer(conn); });
  return false;
}

void ReadingServer::Reader::Refuse(Connection& conn, int status, const std::string& message) {
  std::string body = "{\"error\":";
  canonjson::AppendString(body, message);
  body += "}\n";
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
  // A short answer fits the socket's buffer; a client that cannot take even that gets nothing.
  (void)::send(conn.sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(conn.sock, SHUT_WR);
  conn.phase = Connection::Phase::Draining;
  conn.bytes.clear();
  conn.deadline = Clock::now() + kLinger;
}

namespace {

// The library's accept loop hands each accepted connection to its task queue: this one takes
// it up on the spot (it only joins the reading thread's set) and, when the loop ends, lets the
// reading side finish.
class ReadingQueue final : public httplib::TaskQueue {
 public:
  explicit ReadingQueue(std::function<void()> finish) : finish_(std::move(finish)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { finish_(); }

 private:
  std::function<void()> finish_;
};

}  // namespace

ReadingServer::ReadingServer(ReadingLimits limits, size_t workers) : limits_(limits), workers_(workers) {
  new_task_queue = [this] {
    reader_ = std::make_unique<Reader>(*this, workers_);
    return new ReadingQueue([this] { reader_->Finish(); });
  };
  // What the answers' Keep-Alive header announces: the idle wait is part of the next header's
  // deadline.
  set_keep_alive_timeout(std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(limits.header_timeout).count()));
}

ReadingServer::~ReadingServer() = default;

void ReadingServer::WidenBacklog() {
  // The library listens with a backlog of 5: clients that connect together beyond it wait a
  // second for their connection to be retried. Listening again widens the queue.
  if (socket_t sock = svr_sock_.load(); sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

bool ReadingServer::process_and_close_socket(socket_t sock) {
  timeval tv{.tv_sec = static_cast<time_t>(write_timeout_sec_),
             .tv_usec = static_cast<suseconds_t>(write_timeout_usec_)};
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  auto conn = std::make_shared<Connection>();
  conn->sock = sock;
  conn->deadline = Clock::now() + limits_.header_timeout;
  conn->requests_left = keep_alive_max_count_;
  reader_->Take(std::move(conn));
  return true;
}

void ReadingServer::Answer(const std::shared_ptr<Connection>& conn) {
  const auto write_timeout = std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
  bool ok = false;
  bool closed = false;
  try {
    RequestStream stream(conn->sock, std::string_view(conn->bytes).substr(0, conn->request_end), write_timeout);
    ok = process_request(stream, conn->requests_left <= 1, closed, [](httplib::Request&) {});
  } catch (const std::exception& e) {
    log::Default().Error("http: serving a connection failed", {{"err", e.what()}});
    ok = false;
  } catch (...) {
    log::Default().Error("http: serving a connection failed", {{"err", "an exception of unknown type"}});
    ok = false;
  }
  if (!ok || closed || svr_sock_.load() == INVALID_SOCKET) {
    CloseSocket(conn->sock);
    return;
  }
  conn->bytes.erase(0, conn->request_end);
  conn->request_end = 0;
  conn->phase = Connection::Phase::Header;
  conn->deadline = Clock::now() + limits_.header_timeout;
  --conn->requests_left;
  reader_->Take(conn);
}

}  // namespace ot::http
