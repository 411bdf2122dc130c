// The streamable HTTP transport of MCP with sessions: one endpoint path that takes JSON-RPC
// messages by POST, opens a server stream by GET and ends a session by DELETE.
//
//   auto store = std::make_shared<mcpserver::EventStore>(10'485'760);
//   auto transport = mcpserver::StreamableHTTP::New([] { return NewServer(); }, store);
//   http::Handler mcp = transport->Handler();
//
// `initialize` (sent without `Mcp-Session-Id`) opens a session with a fresh server from the
// factory and answers the id in `Mcp-Session-Id`; every later request names it. Requests are
// answered as event streams: each answer is an event whose id the store keeps, so a client
// that lost the stream gets what it missed by GET with `Last-Event-ID` (only for events of the
// same session and the same user). A tool call runs beside its stream, which sends a comment
// every `KeepAlive`; a write that fails (the client left) ends the call's context, as do
// DELETE of the session and the end of the request's context (the listener stops).
//
// Refusals, each with a JSON-RPC error body: 405 for another method; 406 when `Accept` lacks
// "application/json" and "text/event-stream" (GET: the latter); 415 for a body that is not
// "application/json"; 413 for a body over `MaxBodyBytes`; 400 for malformed JSON (-32700), a
// message that is no JSON-RPC (-32600), a batch where the negotiated version has none, a
// missing session id, an unsupported `MCP-Protocol-Version` or an unknown `Last-Event-ID`;
// 404 for an unknown session; 403 when the session was opened with a token and the request
// carries none or one of another user (the token information of bearer.h); 409 for a second
// standalone GET stream of a session. Live sessions are capped: a new one closes the least
// recently used idle session, whose id then answers 404 (503 when none is idle).
//
// Session ids are 128 random bits from the secure source; they and the tokens never appear in
// answers to others or in logs. Thread-safe: requests of one session and of many run at once.
// The transport outlives its requests through the shared pointers its handler and sessions hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "base/http/writer.h"
#include "base/mcp/event_store.h"
#include "base/mcp/server.h"

namespace ot::mcpserver {

// The protocol versions spoken, newest first; an unknown version asked for gets the newest.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// Versions from this one on have no batches.
inline constexpr std::string_view kFirstVersionWithoutBatches = "2025-06-18";
// Versions from this one on get a first event without data, so a client can resume at once.
inline constexpr std::string_view kFirstVersionWithPriming = "2025-11-25";

struct TransportOptions {
  size_t MaxBodyBytes = size_t{8} << 20;
  size_t MaxSessions = 1000;
  std::chrono::milliseconds KeepAlive{std::chrono::seconds(15)};
};

using ServerFactory = std::function<std::shared_ptr<const Server>()>;

class StreamableHTTP : public std::enable_shared_from_this<StreamableHTTP> {
 public:
  static std::shared_ptr<StreamableHTTP> New(ServerFactory factory, std::shared_ptr<EventStore> store,
                                             TransportOptions options = {});
  ~StreamableHTTP();

  void ServeHTTP(http::ResponseWriter& w, const http::Request& r);
  // A handler that holds the transport.
  http::Handler Handler();
  size_t SessionCount() const;

  struct Session;

 private:
  StreamableHTTP(ServerFactory factory, std::shared_ptr<EventStore> store, TransportOptions options);
  void Post(http::ResponseWriter& w, const http::Request& r);
  void Get(http::ResponseWriter& w, const http::Request& r);
  void Delete(http::ResponseWriter& w, const http::Request& r);
  void Initialize(http::ResponseWriter& w, const http::Request& r, const Message& msg);
  // The session the request names, marked busy, or null after answering the refusal.
  std::shared_ptr<Session> Named(http::ResponseWriter& w, const http::Request& r);
  void Close(const std::shared_ptr<Session>& session);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ot::mcpserver
