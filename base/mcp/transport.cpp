#include "base/mcp/transport.h"

#include <openssl/rand.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/mcp/jsonrpc.h"

namespace ot::mcpserver {

struct StreamableHTTP::Session {
  std::string ID;
  std::shared_ptr<const Server> server;
  std::string version;
  bool with_token = false;  // opened by a request that carried token information
  std::string owner;        // that information's user id

  std::mutex mu;
  bool closed = false;
  int busy = 0;             // requests of the session in progress
  bool standalone = false;  // its one GET stream is open
  uint64_t last_used = 0;
  uint64_t next_call = 0;
  std::map<uint64_t, Context::CancelFunc> running;          // contexts to end with the session
  std::map<std::string, uint64_t, std::less<>> by_request;  // running calls by JSON-RPC id

  // Whether a request with this token information may use the session: a session opened with
  // a token stays with that user and never falls back to a caller without one.
  bool Admits(const TokenInfo* token) const {
    return !with_token || (token != nullptr && token->UserID == owner);
  }
  // Registers a context to end with the session; nothing when it has already closed.
  std::optional<uint64_t> Track(Context::CancelFunc cancel, const std::string& request_id = {}) {
    std::lock_guard lock(mu);
    if (closed) return std::nullopt;
    const uint64_t n = next_call++;
    running.emplace(n, std::move(cancel));
    if (!request_id.empty()) by_request[request_id] = n;
    return n;
  }
  void Untrack(uint64_t n) {
    std::lock_guard lock(mu);
    running.erase(n);
    std::erase_if(by_request, [&](const auto& entry) { return entry.second == n; });
  }
  void Cancel(std::string_view request_id) {
    Context::CancelFunc cancel;
    {
      std::lock_guard lock(mu);
      auto it = by_request.find(request_id);
      if (it == by_request.end()) return;
      auto call = running.find(it->second);
      if (call != running.end()) cancel = call->second;
    }
    if (cancel) cancel(std::nullopt);
  }
};

struct StreamableHTTP::Impl {
  ServerFactory factory;
  std::shared_ptr<EventStore> store;
  TransportOptions options;

  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;
  uint64_t clock = 0;  // orders uses for the least-recently-used choice
};

namespace {

using Clock = std::chrono::steady_clock;

// The longest a resumed stream waits for new events before it looks whether it should end.
constexpr std::chrono::milliseconds kReplayWait{200};

void Refuse(http::ResponseWriter& w, int status, int code, std::string_view message) {
  w.Headers().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(ErrorMessage(nullptr, RPCError{code, std::string(message)}) + "\n");
}

std::optional<std::string> NewSessionID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

bool Supported(std::string_view version) {
  return std::find(std::begin(kProtocolVersions), std::end(kProtocolVersions), version) != std::end(kProtocolVersions);
}

// Dated versions compare as texts.
bool AtLeast(std::string_view version, std::string_view since) { return version >= since; }

bool Accepts(const http::Request& r, std::string_view type) {
  return r.Headers.Get("Accept").find(type) != std::string::npos;
}

std::string UserOf(const TokenInfo* token) { return token == nullptr ? std::string() : token->UserID; }

std::string IDKey(const canonjson::Value& id) {
  Result<std::string> text = canonjson::Encode(id);
  return text.ok() ? *text : std::string();
}

// The event stream of one answer: writes stop at the first failure (the client left), while
// the events still go to the store for a client that resumes.
class EventStream {
 public:
  EventStream(http::ResponseWriter& w, EventStore& store, StreamKey key, std::string_view session_id)
      : w_(w), store_(store), key_(std::move(key)) {
    w.Headers().Set("Content-Type", "text/event-stream");
    w.Headers().Set("Cache-Control", "no-cache");
    if (!session_id.empty()) w.Headers().Set("Mcp-Session-Id", std::string(session_id));
    w.WriteHeader(200);
  }
  ~EventStream() { store_.Finish(key_.Stream); }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // An event without data that gives the client an id to resume from.
  void Prime() { Send(store_.Append(key_, ""), ""); }
  void Message(const std::string& data) { Send(store_.Append(key_, data), data); }
  // A comment line; false once the client is gone.
  bool Tick() {
    if (!gone_) Put(": keep-alive\n\n");
    return !gone_;
  }
  bool Gone() const { return gone_; }

 private:
  void Send(const std::optional<std::string>& id, const std::string& data) {
    std::string event;
    if (id) event += "id: " + *id + "\n";
    event += "event: message\ndata: " + data + "\n\n";
    if (!gone_) Put(event);
  }
  void Put(const std::string& bytes) {
    if (!w_.Write(bytes).ok() || !w_.Flush().ok()) gone_ = true;
  }

  http::ResponseWriter& w_;
  EventStore& store_;
  StreamKey key_;
  bool gone_ = false;
};

// Waits `period` or until the context ends; true when it ended.
bool Sleep(const Context& ctx, std::chrono::milliseconds period) {
  auto [tick, cancel] = Context::WithTimeout(ctx, period);
  tick.Wait(std::stop_token{});
  cancel(std::nullopt);
  return ctx.Done();
}

}  // namespace

std::shared_ptr<StreamableHTTP> StreamableHTTP::New(ServerFactory factory, std::shared_ptr<EventStore> store,
                                                    TransportOptions options) {
  return std::shared_ptr<StreamableHTTP>(new StreamableHTTP(std::move(factory), std::move(store), options));
}

StreamableHTTP::StreamableHTTP(ServerFactory factory, std::shared_ptr<EventStore> store, TransportOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->factory = std::move(factory);
  impl_->store = std::move(store);
  impl_->options = options;
}

StreamableHTTP::~StreamableHTTP() {
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;
  {
    std::lock_guard lock(impl_->mu);
    sessions.swap(impl_->sessions);
  }
  for (auto& [id, session] : sessions) Close(session);
}

http::Handler StreamableHTTP::Handler() {
  return [self = shared_from_this()](http::ResponseWriter& w, const http::Request& r) { self->ServeHTTP(w, r); };
}

size_t StreamableHTTP::SessionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sessions.size();
}

void StreamableHTTP::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  if (r.Method == "POST") return Post(w, r);
  if (r.Method == "GET") return Get(w, r);
  if (r.Method == "DELETE") return Delete(w, r);
  w.Headers().Set("Allow", "GET, POST, DELETE");
  Refuse(w, 405, kTransportError, "Method not allowed");
}

void StreamableHTTP::Close(const std::shared_ptr<Session>& session) {
  std::vector<Context::CancelFunc> running;
  {
    std::lock_guard lock(session->mu);
    session->closed = true;
    for (auto& [n, cancel] : session->running) running.push_back(cancel);
  }
  for (Context::CancelFunc& cancel : running) cancel(std::nullopt);
  impl_->store->DropSession(session->ID);
}

// The guard of a session in use: busy while the request runs.
namespace {
struct InUse {
  std::shared_ptr<StreamableHTTP::Session> session;
  ~InUse() {
    if (!session) return;
    std::lock_guard lock(session->mu);
    --session->busy;
  }
};
}  // namespace

std::shared_ptr<StreamableHTTP::Session> StreamableHTTP::Named(http::ResponseWriter& w, const http::Request& r) {
  const std::string id = r.Headers.Get("Mcp-Session-Id");
  if (id.empty()) {
    Refuse(w, 400, kTransportError, "Bad Request: Mcp-Session-Id header is required");
    return nullptr;
  }
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->sessions.find(id);
    if (it != impl_->sessions.end()) session = it->second;
    if (session) {
      std::lock_guard inner(session->mu);
      session->last_used = ++impl_->clock;
      ++session->busy;
    }
  }
  if (!session) {
    Refuse(w, 404, -32001, "Session not found");
    return nullptr;
  }
  InUse undo{session};
  if (!session->Admits(TokenInfoFrom(r.Ctx))) {
    Refuse(w, 403, kTransportError, "Forbidden: the session belongs to another user");
    return nullptr;
  }
  const std::string version = r.Headers.Get("MCP-Protocol-Version");
  if (!version.empty() && !Supported(version)) {
    Refuse(w, 400, kTransportError, "Bad Request: unsupported protocol version " + version);
    return nullptr;
  }
  undo.session = nullptr;  // the caller keeps it busy
  return session;
}

void StreamableHTTP::Post(http::ResponseWriter& w, const http::Request& r) {
  if (!Accepts(r, "application/json") || !Accepts(r, "text/event-stream")) {
    return Refuse(w, 406, kTransportError,
                  "Not Acceptable: the client must accept both application/json and text/event-stream");
  }
  const std::string type = r.Headers.Get("Content-Type");
  if (!type.starts_with("application/json")) {
    return Refuse(w, 415, kTransportError, "Unsupported Media Type: the body must be application/json");
  }
  if (r.Body.size() > impl_->options.MaxBodyBytes) {
    return Refuse(w, 413, kTransportError,
                  "request body too large: the limit is " + std::to_string(impl_->options.MaxBodyBytes) + " bytes");
  }
  std::expected<Messages, RPCError> parsed = ParseMessages(r.Body);
  if (!parsed) return Refuse(w, 400, parsed.error().Code, parsed.error().Message);
  const bool opens = std::any_of(parsed->List.begin(), parsed->List.end(), [](const Message& m) {
    return m.Kind == MessageKind::Request && m.Method == "initialize";
  });
  if (opens) {
    if (parsed->List.size() != 1) {
      return Refuse(w, 400, kInvalidRequest, "Invalid Request: initialize must be the only message of its request");
    }
    if (!r.Headers.Get("Mcp-Session-Id").empty()) {
      return Refuse(w, 400, kInvalidRequest, "Invalid Request: initialize opens a new session without Mcp-Session-Id");
    }
    return Initialize(w, r, parsed->List.front());
  }

  std::shared_ptr<Session> session = Named(w, r);
  if (!session) return;
  InUse busy{session};
  if (parsed->Batch && AtLeast(session->version, kFirstVersionWithoutBatches)) {
    return Refuse(w, 400, kInvalidRequest, "Invalid Request: batches are not part of protocol " + session->version);
  }
  const TokenInfo* token = TokenInfoFrom(r.Ctx);
  bool any_request = false;
  for (const Message& msg : parsed->List) {
    if (msg.Kind == MessageKind::Request) any_request = true;
    if (msg.Kind == MessageKind::Notification && msg.Method == "notifications/cancelled") {
      if (const canonjson::Value* id = Member(msg.Params, "requestId")) session->Cancel(IDKey(*id));
    }
  }
  if (!any_request) {
    w.WriteHeader(202);
    return;
  }

  EventStream stream(w, *impl_->store,
                     StreamKey{.Session = session->ID, .Stream = impl_->store->NewStream(), .Owner = UserOf(token)},
                     session->ID);
  if (AtLeast(session->version, kFirstVersionWithPriming)) stream.Prime();
  for (const Message& msg : parsed->List) {
    if (msg.Kind != MessageKind::Request) continue;
    auto [ctx, cancel] = Context::WithCancel(r.Ctx);
    std::optional<uint64_t> tracked = session->Track(cancel, IDKey(msg.ID));
    if (!tracked) cancel(std::nullopt);  // the session ended: the call starts already cancelled
    const CallRequest call{.Ctx = ctx, .Token = token};
    Outcome outcome;
    if (msg.Method == "tools/call") {
      // The call runs beside the stream, whose comment lines find out when the client left.
      auto task = std::make_shared<std::packaged_task<Outcome()>>(
          [&] { return session->server->Handle(msg.Method, msg.Params, call); });
      std::future<Outcome> done = task->get_future();
      std::optional<std::thread> worker;
      try {
        worker.emplace([task] { (*task)(); });
      } catch (const std::system_error&) {
        (*task)();  // no thread to spare: the call runs here, without comment lines
      }
      while (done.wait_for(impl_->options.KeepAlive) == std::future_status::timeout) {
        if (!stream.Tick()) cancel(Error::From(http::ErrClientGone));
      }
      if (worker) worker->join();
      outcome = done.get();
    } else {
      outcome = session->server->Handle(msg.Method, msg.Params, call);
    }
    if (tracked) session->Untrack(*tracked);
    cancel(std::nullopt);
    if (const std::string* result = std::get_if<std::string>(&outcome)) {
      stream.Message(ResultMessage(msg.ID, *result));
    } else {
      stream.Message(ErrorMessage(msg.ID, std::get<RPCError>(outcome)));
    }
  }
}

void StreamableHTTP::Initialize(http::ResponseWriter& w, const http::Request& r, const Message& msg) {
  const TokenInfo* token = TokenInfoFrom(r.Ctx);
  std::optional<std::string> id = NewSessionID();
  if (!id) return Refuse(w, 500, kInternalError, "Internal error: the secure random source failed");
  auto session = std::make_shared<Session>();
  session->ID = *id;
  session->with_token = token != nullptr;
  session->owner = UserOf(token);
  const std::string* asked = TextMember(msg.Params, "protocolVersion");
  session->version = asked != nullptr && Supported(*asked) ? *asked : std::string(kProtocolVersions[0]);
  session->server = impl_->factory();

  std::shared_ptr<Session> evicted;
  bool full = false;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->sessions.size() >= impl_->options.MaxSessions) {
      uint64_t oldest = UINT64_MAX;
      for (auto& [sid, s] : impl_->sessions) {
        std::lock_guard inner(s->mu);
        if (s->busy == 0 && !s->standalone && s->last_used < oldest) {
          oldest = s->last_used;
          evicted = s;
        }
      }
      if (evicted) impl_->sessions.erase(evicted->ID);
      full = !evicted;
    }
    if (!full) {
      session->last_used = ++impl_->clock;
      impl_->sessions.emplace(session->ID, session);
    }
  }
  if (full) return Refuse(w, 503, kTransportError, "Service Unavailable: too many open sessions");
  if (evicted) Close(evicted);

  EventStream stream(w, *impl_->store,
                     StreamKey{.Session = session->ID, .Stream = impl_->store->NewStream(), .Owner = UserOf(token)},
                     session->ID);
  stream.Message(ResultMessage(msg.ID, session->server->InitializeResult(session->version)));
}

void StreamableHTTP::Get(http::ResponseWriter& w, const http::Request& r) {
  if (!Accepts(r, "text/event-stream")) {
    return Refuse(w, 406, kTransportError, "Not Acceptable: the client must accept text/event-stream");
  }
  std::shared_ptr<Session> session = Named(w, r);
  if (!session) return;
  InUse busy{session};
  const std::string owner = UserOf(TokenInfoFrom(r.Ctx));
  const std::string last = r.Headers.Get("Last-Event-ID");
  const std::chrono::milliseconds keep_alive = impl_->options.KeepAlive;

  auto [ctx, cancel] = Context::WithCancel(r.Ctx);
  std::optional<uint64_t> tracked = session->Track(cancel);
  struct Untrack {
    std::shared_ptr<Session> s;
    std::optional<uint64_t> n;
    Context::CancelFunc cancel;
    ~Untrack() {
      if (n) s->Untrack(*n);
      cancel(std::nullopt);
    }
  } untrack{session, tracked, cancel};
  if (!tracked) return Refuse(w, 404, -32001, "Session not found");

  auto write = [&w](const std::string& bytes) { return w.Write(bytes).ok() && w.Flush().ok(); };
  auto open = [&] {
    w.Headers().Set("Content-Type", "text/event-stream");
    w.Headers().Set("Cache-Control", "no-cache");
    w.Headers().Set("Mcp-Session-Id", session->ID);
    w.WriteHeader(200);
    return w.Flush().ok();
  };

  if (!last.empty()) {
    Replay replay = impl_->store->After(last, session->ID, owner);
    if (!replay.Known) return Refuse(w, 400, kTransportError, "Bad Request: unknown Last-Event-ID");
    if (!open()) return;
    std::string cursor = last;
    auto quiet_since = Clock::now();
    while (true) {
      for (const StoredEvent& event : replay.Events) {
        if (!write("id: " + event.ID + "\nevent: message\ndata: " + event.Data + "\n\n")) return;
        cursor = event.ID;
        quiet_since = Clock::now();
      }
      if (replay.Finished || ctx.Done()) return;
      if (Clock::now() - quiet_since >= keep_alive) {
        if (!write(": keep-alive\n\n")) return;
        quiet_since = Clock::now();
      }
      // Short waits, so that the end of the session or of the listener ends the stream at once.
      replay = impl_->store->After(cursor, session->ID, owner, std::min(keep_alive, kReplayWait));
      if (!replay.Known) return;  // its events were dropped: nothing more can follow
    }
  }

  {
    std::lock_guard lock(session->mu);
    if (session->standalone) {
      return Refuse(w, 409, kTransportError, "Conflict: only one server stream is allowed per session");
    }
    session->standalone = true;
  }
  struct Standalone {
    std::shared_ptr<Session> s;
    ~Standalone() {
      std::lock_guard lock(s->mu);
      s->standalone = false;
    }
  } standalone{session};
  if (!open()) return;
  // The server sends nothing of its own: the stream carries comment lines until it ends.
  while (!Sleep(ctx, keep_alive)) {
    if (!write(": keep-alive\n\n")) return;
  }
}

void StreamableHTTP::Delete(http::ResponseWriter& w, const http::Request& r) {
  std::shared_ptr<Session> session = Named(w, r);
  if (!session) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->sessions.erase(session->ID);
  }
  {
    std::lock_guard lock(session->mu);
    --session->busy;
  }
  Close(session);
  w.WriteHeader(200);
}

}  // namespace ot::mcpserver
