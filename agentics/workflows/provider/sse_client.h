// The HTTP client the vendor adapters share: one JSON post whose response streams back as
// server-sent events, and one plain request for key checks.
//
//   auto client = std::make_shared<provider::StreamClient>();
//   Seq<provider::SSEEvent> events = client->Events(ctx, {.Method = "POST", .URL = url,
//                                                         .Headers = headers, .Body = json});
//   events([](const SSEEvent& event, const Status& status) { ...; return true; });
//
// Each read of Events makes one transfer on the reading thread and hands each event over as
// soon as its blank line arrives. The transfer stops within a second of the context ending
// (the status is then the context's error), and at once when the consumer answers false. An
// answer with a status of 300 or more fails with an HTTPStatus error carrying the start of the
// body. Redirects are not followed, no retries are made, connecting may take 30 s and the
// transfer has no time limit of its own: the caller's context and idle watchdog govern. The
// proxy variables are honoured. No request header or URL reaches an error text. Safe to share
// between threads; every transfer has its own handle.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "agentics/workflows/provider/model.h"
#include "agentics/workflows/provider/stream.h"
#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::provider {

struct HTTPRequest {
  std::string Method = "POST";
  std::string URL{};
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};  // sent as application/json when not empty
};

struct HTTPResponse {
  int Status = 0;
  std::string Body{};  // at most kMaxErrorBody bytes
};

// One server-sent event: its type ("message" when the stream names none) and its data lines
// joined by line feeds.
struct SSEEvent {
  std::string Event{};
  std::string Data{};
  friend bool operator==(const SSEEvent&, const SSEEvent&) = default;
};

// An answer that was not a success: "status 401", or "status 401: <detail>" once an adapter
// has read the vendor's message out of the body. Body holds the first kMaxErrorBody bytes.
struct HTTPStatus {
  int Status = 0;
  std::string Body{};
  std::string Detail{};
  std::string Error() const;
};

// Outside-input bounds: one event's line or data, and the part of an error body kept.
inline constexpr size_t kMaxEventBytes = size_t{16} << 20;
inline constexpr size_t kMaxErrorBody = size_t{64} << 10;

// What an over-long event fails with.
inline constexpr Sentinel ErrEventTooLarge{"event too large"};

class StreamClient {
 public:
  explicit StreamClient(std::chrono::seconds connect_timeout = std::chrono::seconds(30));

  Seq<SSEEvent> Events(const Context& ctx, HTTPRequest request) const;
  // The status and the start of the body, for any status; fails only when no answer came.
  ot::Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& request) const;

 private:
  std::chrono::seconds connect_timeout_;
};

// Splits a byte stream into server-sent events: "field: value" lines ended by LF, CRLF or CR,
// comments (lines starting with ':'), and a blank line ending each event. Data lines join with
// LF; an event without data is not dispatched; what is left unterminated at the end is dropped.
class SSEParser {
 public:
  // Feeds bytes; calls `dispatch` per finished event and stops (returning false) as soon as
  // it answers false. Fails with ErrEventTooLarge when a line or an event outgrows the bound.
  ot::Result<bool> Feed(std::string_view bytes, const std::function<bool(SSEEvent)>& dispatch);

 private:
  bool Line(std::string_view line, const std::function<bool(SSEEvent)>& dispatch);
  std::string line_;
  bool after_cr_ = false;
  std::string event_;
  std::string data_;
  bool has_data_ = false;
  bool too_large_ = false;
};

// What every vendor adapter's builder takes besides the HTTP client: the base address (empty
// for the vendor's public one) and the idle limit of its streams.
struct AdapterOptions {
  std::string Base{};
  std::chrono::nanoseconds Idle = kStreamIdle;
};

// The path piece percent-escaped as one URL segment.
std::string PathSegment(std::string_view piece);

}  // namespace ot::provider
