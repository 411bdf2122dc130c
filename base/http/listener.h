// The loopback listener: serves one Handler over HTTP/1.1 (cpp-httplib underneath).
//
//   http::Listener listener;
//   OT_ASSIGN_OR_RETURN(int port, listener.Bind("127.0.0.1", 0));     // 0: a free port
//   OT_RETURN_IF_ERROR(listener.Serve(MakeHandler(port)));            // the handler may need the port
//   ...
//   listener.Stop();    // also done by the destructor
//
// Each request runs its handler on a thread of its own, so a handler may write and flush as
// it goes: an answer that is flushed becomes a chunked stream that stays open until the handler
// returns or the client leaves; an answer that outgrows 1 MiB unflushed streams the same way
// (when a stream may open). A stream holds one of the listener's connection threads for its
// life, so the pool has `Workers` threads for ordinary requests plus `MaxStreams` for streams
// (idle keep-alive connections wait on the reading thread and hold none); a stream beyond
// `MaxStreams` is refused with 503 before anything of it is sent, so streams never starve
// ordinary requests. The request's context ends when the client leaves (a failed write) or the
// listener stops, so stream handlers can stop waiting at once.
//
// Requests are read whole (header and body, up to `MaxBodyBytes`) by one reading thread of the
// listener before a connection thread takes them up, so clients that are slow to send never hold
// the threads that answer (`reading_server.h`). A request with neither `Content-Length` nor
// chunked coding has an empty body. A larger body is refused with 413 and the error body
// {"error": "request body too large: ..."}, before it is read; a header late by `HeaderTimeout`
// or a body that pauses for `BodyTimeout` closes its connection without an answer.
// The listener's threads ignore SIGPIPE, so a client that leaves mid-answer ends its answer
// and nothing else. Listen and Stop are called by the owner's thread; Stop waits for every
// handler to return, so handlers may use whatever the owner keeps alive until then.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/status.h"
#include "base/http/writer.h"

namespace ot::http {

struct ListenerOptions {
  size_t Workers = 32;
  size_t MaxStreams = 32;
  size_t MaxBodyBytes = size_t{64} << 20;
  // Once the listener stops, how long a request still arriving has to come whole.
  std::chrono::seconds ReadTimeout{5};
  // How long a write waits for the client to take more.
  std::chrono::seconds WriteTimeout{5};
  // The time a request's header (its line and fields) has to arrive whole, from the
  // connection's accept or, on a kept-alive connection, from the end of the previous request;
  // a connection whose header is late is closed without an answer.
  std::chrono::milliseconds HeaderTimeout{std::chrono::seconds(10)};
  // How long a request's body may stop arriving before its connection is closed.
  std::chrono::milliseconds BodyTimeout{std::chrono::seconds(30)};
};

class Listener {
 public:
  explicit Listener(ListenerOptions options = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds the address (port 0 picks a free one) and returns the bound port. Fails when the
  // address cannot be bound or the listener is bound already.
  Result<int> Bind(const std::string& host, int port);
  // Starts serving the bound address with `handler` on a thread of its own. Fails when the
  // listener is not bound or serves already.
  Status Serve(Handler handler);
  // Stops accepting, ends open streams and waits for every handler to return. Idempotent.
  // With a grace period, connections still open when it has passed (a client that sent half
  // a header, an idle keep-alive) are closed at once instead of being waited for.
  void Stop(std::optional<std::chrono::milliseconds> grace = std::nullopt);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ot::http
