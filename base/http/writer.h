// The answer side of a request, and the handler shape every route, guard and middleware has.
//
//   void Hello(http::ResponseWriter& w, const http::Request& r) {
//     w.Headers().Set("Content-Type", "text/plain");
//     w.WriteHeader(200);
//     (void)w.Write("hello\n");
//   }
//
// A writer belongs to one request and is used from that request's task only. Headers set after
// the status is written are not sent. Writing without a status writes 200 first. Wrappers (a
// logging writer, say) pass Flush and SetWriteDeadline on through Unwrap, so response controls
// reach the real connection.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "base/errors/status.h"
#include "base/http/header.h"
#include "base/http/request.h"

namespace ot::http {

// A writer that cannot flush or has no write deadline says so with this error.
inline constexpr Sentinel ErrNotSupported{"feature not supported"};
// The client went away; writes to its answer fail with this error.
inline constexpr Sentinel ErrClientGone{"the client closed the connection"};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The answer's header fields; changes after WriteHeader are ignored.
  virtual Header& Headers() = 0;
  // Sets the status; only the first call counts.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes (writing status 200 first when none was written). Fails with
  // ErrClientGone once the client has left.
  virtual Status Write(std::string_view bytes) = 0;

  // The writer this one wraps, or null.
  virtual ResponseWriter* Unwrap() { return nullptr; }
  // Whether Flush can reach a connection (this writer's or a wrapped one's).
  virtual bool CanFlush() {
    ResponseWriter* inner = Unwrap();
    return inner != nullptr && inner->CanFlush();
  }
  // Sends what was written so far to the client now; ErrNotSupported where nothing can flush.
  virtual Status Flush() {
    if (ResponseWriter* inner = Unwrap()) return inner->Flush();
    return Error::From(ErrNotSupported);
  }
  // Sets or (with nullopt) lifts the deadline for writing the rest of the answer.
  virtual Status SetWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (ResponseWriter* inner = Unwrap()) return inner->SetWriteDeadline(deadline);
    return Error::From(ErrNotSupported);
  }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// A plain-text error answer: the status, "text/plain; charset=utf-8", the text and a line feed.
void PlainError(ResponseWriter& w, std::string_view text, int status);
// The route table's not-found answer: 404 "404 page not found".
void NotFound(ResponseWriter& w, const Request& r);

}  // namespace ot::http
