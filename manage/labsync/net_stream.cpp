/*
 * Supplies libgit2 with a plain TCP stream whose socket waits follow a Context. NetContextScope
 * puts a context in a thread-local pointer, Init stores it in each stream opened on that thread,
 * and Connect, Read and Write go through WaitReady, which polls in slices and checks the context
 * between them. Failures set libgit2's error text and return -1. RegisterNetStream must run before
 * libgit2 opens the connections it is meant to cover.
 */
#include "manage/labsync/net_stream.h"

#include <git2.h>
#include <git2/sys/stream.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>

namespace ot::labsync {

namespace {

// Per thread, so syncs running side by side do not pick up each other's deadline. Null means no
// scope is active, and streams then keep the background context.
thread_local const Context* current_context = nullptr;

// How long one wait lasts before the context is looked at again.
constexpr int kSliceMillis = 100;

struct NetStream {
  git_stream parent;  // first, so libgit2's pointer is ours
  std::string host;
  std::string port;
  Context ctx = Context::Background();
  int fd = -1;
};

NetStream* Self(git_stream* s) { return reinterpret_cast<NetStream*>(s); }

int Fail(const std::string& message) {
  git_error_set_str(GIT_ERROR_NET, message.c_str());
  return -1;
}

// Waits until the socket is ready for `events`; -1 with the error set once the context ends.
int WaitReady(NetStream* s, short events) {
  while (true) {
    // Checked before every poll, so an ended context is noticed within about one slice, even on a
    // silent socket.
    if (Status err = s->ctx.Err(); !err.ok()) return Fail("network wait ended: " + err.error().message());
    pollfd p{.fd = s->fd, .events = events, .revents = 0};
    int n = ::poll(&p, 1, kSliceMillis);
    // Errors and hang-ups also count as ready; the socket call that follows reports them. A
    // time-out (0) or an interrupted poll goes round again.
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return Fail(std::string("waiting on socket: ") + std::strerror(errno));
  }
}

int Connect(git_stream* stream) {
  NetStream* s = Self(stream);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(s->host.c_str(), s->port.c_str(), &hints, &found); rc != 0) {
    return Fail("resolving " + s->host + ": " + ::gai_strerror(rc));
  }
  std::string last = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the waiting happens in
    // WaitReady, where the context can end it.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    // Set before the attempt succeeds because WaitReady polls s->fd.
    s->fd = fd;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
      if (WaitReady(s, POLLOUT) == 0) {
        // Writable only means that the attempt is over. SO_ERROR tells whether it worked; if not,
        // the next address is tried.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (soerr == 0) {
          ::freeaddrinfo(found);
          return 0;
        }
        last = std::strerror(soerr);
      } else {
        ::close(fd);
        s->fd = -1;
        ::freeaddrinfo(found);
        return -1;  // the context ended: its error is set
      }
    } else {
      last = std::strerror(errno);
    }
    ::close(fd);
    // Reset so that a later Close cannot close a descriptor number that has since been reused.
    s->fd = -1;
  }
  ::freeaddrinfo(found);
  return Fail("connecting to " + s->host + ":" + s->port + ": " + last);
}

ssize_t Read(git_stream* stream, void* data, size_t len) {
  NetStream* s = Self(stream);
  while (true) {
    if (WaitReady(s, POLLIN) != 0) return -1;
    ssize_t n = ::recv(s->fd, data, len, 0);
    // Zero is the peer's orderly end of the stream and is passed on as such; fewer bytes than len
    // are fine too.
    if (n >= 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Fail(std::string("reading from socket: ") + std::strerror(errno));
    }
  }
}

// libgit2 expects the whole buffer written, or an error.
ssize_t Write(git_stream* stream, const char* data, size_t len, int /*flags*/) {
  NetStream* s = Self(stream);
  size_t done = 0;
  while (done < len) {
    if (WaitReady(s, POLLOUT) != 0) return -1;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process. A partial send continues from done: after 4 of 10 bytes, the next call sends 6 from
    // data + 4.
    ssize_t n = ::send(s->fd, data + done, len - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Fail(std::string("writing to socket: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// May be called repeatedly: Free closes again after any earlier Close, and the -1 makes that a
// no-op.
int Close(git_stream* stream) {
  NetStream* s = Self(stream);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  return 0;
}

void Free(git_stream* stream) {
  Close(stream);
  delete Self(stream);
}

int Init(git_stream** out, const char* host, const char* port) {
  auto* s = new (std::nothrow) NetStream{};
  if (s == nullptr) return Fail("out of memory");
  s->parent.version = GIT_STREAM_VERSION;
  s->parent.encrypted = 0;
  s->parent.proxy_support = 0;
  s->parent.connect = Connect;
  s->parent.read = Read;
  s->parent.write = Write;
  s->parent.close = Close;
  s->parent.free = Free;
  s->host = host != nullptr ? host : "";
  s->port = port != nullptr ? port : "";
  // The stream gets its own Context object, so it does not depend on the scope's pointer after
  // Init.
  if (current_context != nullptr) s->ctx = *current_context;
  *out = &s->parent;
  return 0;
}

}  // namespace

void RegisterNetStream() {
  git_stream_registration registration{};
  registration.version = GIT_STREAM_VERSION;
  registration.init = Init;
  registration.wrap = nullptr;
  git_stream_register(GIT_STREAM_STANDARD, &registration);
}

// Scopes nest: each remembers the one before and restores it. Only the address is kept, so ctx
// must outlive the scope, which must end on the thread that created it.
NetContextScope::NetContextScope(const Context& ctx) : previous_(current_context) { current_context = &ctx; }
NetContextScope::~NetContextScope() { current_context = previous_; }

}  // namespace ot::labsync
