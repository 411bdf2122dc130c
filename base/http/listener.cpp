#include "base/http/listener.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/http/reading_server.h"
#include "base/log/log.h"

namespace ot::http {
namespace {

using namespace std::chrono_literals;

// Bytes a streaming handler may have written ahead of the client before its writes wait.
constexpr size_t kStreamBacklog = size_t{1} << 20;
// How long Stop waits for open streams to end before it stops the library.
constexpr auto kStreamsClose = 1s;

// What one request's handler thread and the connection thread share.
struct Exchange final : ResponseWriter {
  Listener::Impl* owner = nullptr;
  Context::CancelFunc cancel;

  std::mutex mu;
  std::condition_variable cv;
  Header headers;
  Header sent;
  int status = 0;
  std::string pending;
  bool streaming = false;  // flushed: the status and headers are fixed, the body flows
  bool refused = false;    // flushed beyond the stream limit
  bool done = false;       // the handler returned
  bool gone = false;       // the client left, or the listener stops

  Header& Headers() override { return headers; }
  void WriteHeader(int code) override {
    std::lock_guard lock(mu);
    WriteHeaderLocked(code);
  }
  Status Write(std::string_view bytes) override;
  bool CanFlush() override { return true; }
  Status Flush() override;
  // cpp-httplib limits each send, not a whole answer, so there is no answer deadline to lift.
  Status SetWriteDeadline(std::optional<std::chrono::steady_clock::time_point>) override { return {}; }

  void WriteHeaderLocked(int code) {
    if (status != 0) return;
    status = code;
    sent = headers;
  }
  void Leave() {
    {
      std::lock_guard lock(mu);
      gone = true;
    }
    cv.notify_all();
    cancel(std::nullopt);
  }
};

// Ends, at once, every connection the process accepted on the loopback port: the sockets
// whose own address has that port and that are not listening. cpp-httplib keeps no list of its
// connections, so they are found among the process's descriptors.
void CloseConnections(int port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    int own = -1;
    if (addr.ss_family == AF_INET) own = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) own = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    int listening = 0;
    socklen_t optlen = sizeof listening;
    if (own != port || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 ||
        listening != 0) {
      continue;
    }
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  ::closedir(dir);
}

// The one answer of a handler that threw: the error body, without the exception's text (that
// goes to the log).
constexpr std::string_view kThrownBody = "{\"error\":\"internal server error\"}\n";

void LogThrown(std::string_view method, std::string_view target, std::string_view what) {
  log::Default().Error("http: a handler threw", {{"method", method}, {"path", target}, {"err", what}});
}

}  // namespace

struct Listener::Impl {
  Handler handler;
  ListenerOptions options;
  std::unique_ptr<ReadingServer> server;
  std::thread serving;
  Context::Cancellable root = Context::WithCancel(Context::Background());
  std::atomic<bool> stopping{false};
  std::atomic<bool> loop_ended{false};  // the library's accept loop has returned
  bool bound = false;
  int port = 0;
  bool listening = false;

  std::mutex mu;
  std::condition_variable idle;
  size_t running = 0;  // handler threads not yet finished
  size_t streams = 0;  // answers streaming now; `idle` hears when one ends

  void Serve(const httplib::Request& req, httplib::Response& res);
  bool AdmitStream() {
    std::lock_guard lock(mu);
    if (streams >= options.MaxStreams) return false;
    ++streams;
    return true;
  }
  void EndStream() {
    {
      std::lock_guard lock(mu);
      --streams;
    }
    idle.notify_all();
  }
};

Status Exchange::Write(std::string_view bytes) {
  std::unique_lock lock(mu);
  if (gone || refused) return Error::From(ErrClientGone);
  WriteHeaderLocked(200);
  // A large answer (a download) starts streaming instead of growing in memory; when no stream
  // may open now it stays buffered.
  if (!streaming && pending.size() + bytes.size() > kStreamBacklog && owner->AdmitStream()) {
    streaming = true;
    // The listener's thread waits for the answer to start streaming; it must hear of it before
    // this writer waits in turn for the stream to drain, or both wait for ever.
    cv.notify_all();
  }
  if (streaming) {
    cv.wait(lock, [&] { return pending.size() < kStreamBacklog || gone; });
    if (gone) return Error::From(ErrClientGone);
  }
  pending.append(bytes);
  lock.unlock();
  cv.notify_all();
  return {};
}

Status Exchange::Flush() {
  std::unique_lock lock(mu);
  if (gone || refused) return Error::From(ErrClientGone);
  WriteHeaderLocked(200);
  if (!streaming) {
    if (!owner->AdmitStream()) {
      refused = true;
      lock.unlock();
      cv.notify_all();
      return Error::New("too many open streams");
    }
    streaming = true;
  }
  lock.unlock();
  cv.notify_all();
  return {};
}

namespace {

void CopyHeaders(const Header& from, httplib::Response& res, bool keep_content_type) {
  for (const auto& [name, value] : from.Fields()) {
    // The listener writes the framing headers itself.
    if (EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") || EqualFold(name, "Connection")) {
      continue;
    }
    if (!keep_content_type && EqualFold(name, "Content-Type")) continue;
    res.headers.emplace(name, value);
  }
}

// The Content-Length a handler set on a streamed answer, when it is a plain decimal number.
std::optional<size_t> DeclaredLength(const Header& sent) {
  const std::string text = sent.Get("Content-Length");
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<size_t>(std::stoull(text));
}

}  // namespace

void Listener::Impl::Serve(const httplib::Request& req, httplib::Response& res) {
  // Ranges are the handlers' to answer (ServeContent): the library would otherwise cut every
  // answer, error bodies included, to the Range it read, unclamped. The request is the library's
  // own mutable record, handed to us as const.
  const_cast<httplib::Request&>(req).ranges.clear();
  auto ex = std::make_shared<Exchange>();
  ex->owner = this;
  Request request;
  request.Method = req.method;
  request.Target = req.target;
  for (const auto& [name, value] : req.headers) request.Headers.Add(name, value);
  request.Body = req.body;
  request.RemoteAddr = req.remote_addr;
  auto [ctx, cancel] = Context::WithCancel(root.ctx);
  request.Ctx = ctx;
  ex->cancel = cancel;

  {
    std::lock_guard lock(mu);
    ++running;
  }
  try {
    std::thread([this, ex, request = std::move(request)]() mutable {
      // A handler that throws answers the JSON 500 when it has sent nothing yet; an answer
      // under way just ends. Nothing escapes this thread.
      std::optional<std::string> thrown;
      try {
        handler(*ex, request);
      } catch (const std::exception& e) {
        thrown = e.what();
      } catch (...) {
        thrown = "an exception of unknown type";
      }
      if (thrown) {
        LogThrown(request.Method, request.Target, *thrown);
        std::lock_guard lock(ex->mu);
        if (ex->status == 0) {
          ex->headers = {};
          ex->headers.Set("Content-Type", "application/json");
          ex->WriteHeaderLocked(500);
          ex->pending = kThrownBody;
        }
      }
      {
        std::lock_guard lock(ex->mu);
        ex->done = true;
      }
      ex->cv.notify_all();
      ex->cancel(std::nullopt);  // the request's context ends with its handler
      ex.reset();
      request = {};
      std::lock_guard lock(mu);
      if (--running == 0) idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(mu);
      if (--running == 0) idle.notify_all();
    }
    res.status = 503;
    res.set_content("the server is out of threads\n", "text/plain; charset=utf-8");
    return;
  }

  std::unique_lock lock(ex->mu);
  ex->cv.wait(lock, [&] { return ex->done || ex->streaming || ex->refused; });
  if (ex->refused) {
    lock.unlock();
    res.status = 503;
    res.set_content("too many open streams; try again later\n", "text/plain; charset=utf-8");
    ex->Leave();
    return;
  }
  if (!ex->streaming) {
    res.status = ex->status == 0 ? 200 : ex->status;
    CopyHeaders(ex->status == 0 ? ex->headers : ex->sent, res, true);
    res.body = std::move(ex->pending);
    return;
  }
  res.status = ex->status;
  CopyHeaders(ex->sent, res, false);
  std::string content_type = ex->sent.Get("Content-Type");
  std::optional<size_t> length = DeclaredLength(ex->sent);
  lock.unlock();
  if (length) {
    // A download that declared its length keeps it (and clients their progress): the body goes
    // out as written, and an answer that ends short breaks the connection instead of passing
    // for complete.
    res.set_content_provider(
        *length, content_type,
        [this, ex](size_t, size_t left, httplib::DataSink& sink) {
          std::unique_lock wait(ex->mu);
          ex->cv.wait_for(wait, 200ms, [&] { return !ex->pending.empty() || ex->done || ex->gone; });
          if (!ex->pending.empty()) {
            std::string chunk = std::exchange(ex->pending, {});
            wait.unlock();
            ex->cv.notify_all();
            if (!sink.write(chunk.data(), std::min(chunk.size(), left))) {
              ex->Leave();
              return false;
            }
            return true;
          }
          return !ex->done && !ex->gone && !stopping.load();
        },
        [this, ex](bool) {
          ex->Leave();
          EndStream();
        });
    return;
  }
  res.set_chunked_content_provider(
      content_type,
      [this, ex](size_t, httplib::DataSink& sink) {
        std::unique_lock wait(ex->mu);
        ex->cv.wait_for(wait, 200ms, [&] { return !ex->pending.empty() || ex->done || ex->gone; });
        if (!ex->pending.empty()) {
          std::string chunk = std::exchange(ex->pending, {});
          wait.unlock();
          ex->cv.notify_all();
          if (!sink.write(chunk.data(), chunk.size())) {
            ex->Leave();
            return false;
          }
          return true;
        }
        if (ex->done) {
          wait.unlock();
          sink.done();
          return true;
        }
        if (ex->gone || stopping.load()) return false;
        return true;
      },
      [this, ex](bool) {
        ex->Leave();
        EndStream();
      });
}

namespace {

// Whether the library answered 416 itself, before routing: it does exactly when it cannot read
// the request's Range header (a routed request's Range always read).
bool RefusedBeforeRouting(const httplib::Request& req, const httplib::Response& res) {
  if (res.status != 416 || !req.has_header("Range")) return false;
  httplib::Ranges ranges;
  return !httplib::detail::parse_range_header(req.get_header_value("Range"), ranges);
}

// The library refuses a Range header it cannot read with 416 before routing. Such a header is
// ignored instead (the handlers own ranges): a request without a body is served as routed; one
// with a body, which the library has not read, is refused with 400 and its connection closed.
httplib::Server::HandlerResponse AnswerUnreadRange(Listener::Impl& impl, const httplib::Request& req,
                                                   httplib::Response& res) {
  const std::string length = req.get_header_value("Content-Length");
  if (!req.has_header("Transfer-Encoding") && (length.empty() || length == "0")) {
    res.status = -1;
    impl.Serve(req, res);
    return httplib::Server::HandlerResponse::Handled;
  }
  res.status = 400;
  res.set_header("Connection", "close");
  res.set_content("{\"error\":\"malformed Range header\"}\n", "application/json");
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

Listener::Listener(ListenerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->server = std::make_unique<ReadingServer>(
      ReadingLimits{.header_timeout = options.HeaderTimeout,
                    .body_pause = options.BodyTimeout,
                    .read_after_stop = std::chrono::duration_cast<std::chrono::milliseconds>(options.ReadTimeout)},
      options.Workers + options.MaxStreams);
  impl_->server->set_payload_max_length(options.MaxBodyBytes);
  // cpp-httplib's default also sets SO_REUSEPORT, which lets a second server listen on the same
  // port and take part of its connections: a port in use must stay refused.
  impl_->server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl_->server->set_write_timeout(options.WriteTimeout);
  auto serve = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->Serve(req, res); };
  for (auto method : {&httplib::Server::Get, &httplib::Server::Put, &httplib::Server::Patch, &httplib::Server::Delete,
                      &httplib::Server::Options}) {
    ((*impl_->server).*method)(".*", serve);
  }
  impl_->server->Post(".*", httplib::Server::Handler(serve));
  // What throws outside a handler's own thread (the glue of this listener) answers the same.
  impl_->server->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "an exception of unknown type";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    LogThrown(req.method, req.target, what);
    res.headers.clear();
    res.status = 500;
    res.set_content(std::string(kThrownBody), "application/json");
  });
  impl_->server->set_error_handler(httplib::Server::HandlerWithResponse(
      [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        if (RefusedBeforeRouting(req, res)) return AnswerUnreadRange(*impl, req, res);
        return httplib::Server::HandlerResponse::Unhandled;
      }));
}

Listener::~Listener() { Stop(); }

Result<int> Listener::Bind(const std::string& host, int port) {
  if (impl_->bound) return Fail("listener: already bound");
  int bound = port;
  if (port == 0) {
    bound = impl_->server->bind_to_any_port(host);
    if (bound < 0) return Fail(printfmt::Sprintf("listener: cannot bind %s", host));
  } else if (!impl_->server->bind_to_port(host, port)) {
    return Fail(printfmt::Sprintf("listener: cannot bind %s:%d", host, port));
  }
  impl_->server->WidenBacklog();
  impl_->bound = true;
  impl_->port = bound;
  return bound;
}

Status Listener::Serve(Handler handler) {
  if (!impl_->bound) return Error::New("listener: not bound");
  if (impl_->listening) return Error::New("listener: already serving");
  impl_->handler = std::move(handler);
  impl_->listening = true;
  impl_->serving = std::thread([impl = impl_.get()] {
    // The connection threads are made by this thread and inherit its signal mask: a write to a
    // client that left fails with EPIPE instead of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    impl->server->listen_after_bind();
    impl->loop_ended.store(true);
  });
  // The server counts as running only once its thread has entered the accept loop; a Stop
  // before that would find nothing to stop and the loop would then run for ever. Serve returns
  // once it runs (or after a bound wait, when the loop could not start).
  for (int waited = 0; !impl_->server->is_running() && waited < 5000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void Listener::Stop(std::optional<std::chrono::milliseconds> grace) {
  if (!impl_ || !impl_->listening || impl_->stopping.exchange(true)) return;
  impl_->root.cancel(std::nullopt);
  {
    // The library ends a chunked answer without its last chunk once it stops, so the streams,
    // whose handlers end with the cancel, get a moment to close properly first.
    std::unique_lock lock(impl_->mu);
    impl_->idle.wait_for(lock, kStreamsClose, [&] { return impl_->streams == 0; });
  }
  // The library's stop does nothing until its accept loop runs: a stop right after Serve would
  // leave the loop to start afterwards and serve for ever. Its start is only a thread start away.
  while (!impl_->server->is_running() && !impl_->loop_ended.load()) std::this_thread::sleep_for(1ms);
  impl_->server->stop();
  if (grace) {
    // The serving thread ends once every connection has; past the grace, they end at once.
    std::promise<void> ended;
    std::future<void> ending = ended.get_future();
    std::thread joiner([&] {
      if (impl_->serving.joinable()) impl_->serving.join();
      ended.set_value();
    });
    if (ending.wait_for(*grace) != std::future_status::ready) CloseConnections(impl_->port);
    joiner.join();
  }
  if (impl_->serving.joinable()) impl_->serving.join();
  std::unique_lock lock(impl_->mu);
  impl_->idle.wait(lock, [&] { return impl_->running == 0; });
}

}  // namespace ot::http
