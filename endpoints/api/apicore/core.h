// The request core every REST route group embeds: the laboratory registry, the change-event
// broker and the cookie settings, and the middleware that turns each request's credentials
// into a caller.
//
//   apicore::Core core(apicore::AdaptRegistry(reg), "local", apicore::NewOrigins({"http://localhost:5173"}));
//   http::Handler served = core.Middleware(route_table);
//   // in a handler:
//   models::Caller caller = core.Caller(r);
//
// A Core is built once and only read afterwards; it may be shared by any number of request
// tasks. It must outlive the handlers made by Middleware. Building it installs the registry's
// change and open-progress listeners (a later registration elsewhere replaces them); those
// listeners hold the broker, not the Core, so a late report after the Core is gone is safe.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/http/request.h"
#include "base/http/writer.h"
#include "base/log/log.h"
#include "data/models/caller.h"
#include "endpoints/api/apicore/broker.h"
#include "endpoints/api/apicore/registry.h"
#include "platform/auth/credential.h"
#include "platform/auth/visitor.h"

namespace ot::apicore {

// Origins allowed to call from a browser, compared by exact text.
class Origins {
 public:
  Origins() = default;
  bool Allows(std::string_view origin) const { return set_.contains(origin); }
  const std::set<std::string, std::less<>>& Set() const { return set_; }

 private:
  friend Origins NewOrigins(const std::vector<std::string>& list);
  std::set<std::string, std::less<>> set_;
};

// Each entry trimmed of surrounding white space; empty entries skipped.
Origins NewOrigins(const std::vector<std::string>& list);

// Cookie lifetimes in seconds.
inline constexpr int kSessionMaxAge = 1'209'600;
inline constexpr int kVisitorMaxAge = 31'536'000;

// The cookie rules of one server.
class Sessions {
 public:
  Sessions(std::string ns, Origins origins) : namespace_(std::move(ns)), origins_(std::move(origins)) {}

  struct Names {
    std::string session{};
    std::string visitor{};
    bool local = false;
  };
  Names names(const http::Request& r) const;
  // GET, HEAD and OPTIONS always; other methods when `Origin` is empty or allowed.
  bool cookiesAllowed(const http::Request& r) const;
  struct Presented {
    auth::Credential credential{};
    auth::Credential session{};
    std::optional<auth::Visitor> visitor{};
  };
  Presented present(const http::Request& r, std::string_view bearer) const;
  const Origins& origins() const { return origins_; }

 private:
  std::string namespace_;
  Origins origins_;
};

// Whether the request's host (port removed, brackets trimmed, lower-cased) is "localhost",
// ends with ".localhost" or is a loopback address (127.0.0.0/8, ::1).
bool IsLocalHost(std::string_view host);

// The token of an `Authorization` header of exactly two blank-separated fields, the first
// "bearer" in any case.
std::optional<std::string> BearerTokenValue(const http::Request& r);

// The caller record the middleware stores in the request's context.
struct RequestCaller {
  models::Caller caller = models::ByToken{};
  std::optional<Error> guestErr{};
  auth::Credential cred = auth::NoCredential{};
  auth::Credential session = auth::NoCredential{};
};
// The record of the request's context, or {ByToken with an empty principal, no error,
// NoCredential, NoCredential} when there is none.
RequestCaller callerFromContext(const Context& ctx);

class Core {
 public:
  // `logger` receives the middleware's one log line; null means the process logger. `lab` must
  // not be null.
  Core(std::shared_ptr<Laboratory> lab, std::string ns, Origins origins, log::Logger* logger = nullptr);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The laboratory registry, for the route groups' operations; null only over a fake.
  std::shared_ptr<registry::Registry> Lab() const { return lab_->Registry(); }
  // Lab(), or null after answering 503 {"error": "the laboratory is not available"} when the
  // core stands over a fake with no registry behind it, so that no route dereferences null.
  std::shared_ptr<registry::Registry> LabOrAnswer(http::ResponseWriter& w) const;
  // Actors, live objects and authentication as the core itself calls them.
  Laboratory& laboratory() const { return *lab_; }
  Broker& broker() const { return *broker_; }
  const Sessions& sessions() const { return sessions_; }

  // Authenticates each request and stores its caller for `next`. A bearer token that
  // authenticates nobody is answered 401 {"error": "invalid token"} (with the RFC 6750
  // challenge) instead of going on as anonymous; no credential at all goes on as anonymous.
  // With writes kept from anonymous callers, a request of any method but GET, HEAD and OPTIONS
  // that authenticates nobody and carries no guest key is answered 401 "authentication
  // required". The MCP endpoint, once it is mounted, must be served through this middleware too.
  http::Handler Middleware(http::Handler next) const;
  // Keeps writes from anonymous callers (the loopback listener, which every local user
  // reaches). Call while the server is built, before it serves.
  void KeepWritesFromAnonymous() { anonymous_read_only_ = true; }

  models::Caller Caller(const http::Request& r) const { return callerFromContext(r.Ctx).caller; }
  auth::Credential Credential(const http::Request& r) const { return callerFromContext(r.Ctx).cred; }
  auth::Credential SessionCredential(const http::Request& r) const { return callerFromContext(r.Ctx).session; }

  void StartSession(http::ResponseWriter& w, const http::Request& r, std::string_view value) const;
  void EndSession(http::ResponseWriter& w, const http::Request& r) const;
  bool EnsureVisitor(http::ResponseWriter& w, const http::Request& r) const;

  void Publish(const SSEEvent& event) const { broker_->Publish(event); }
  Subscription Subscribe(const std::string& scenario_id) const { return broker_->Subscribe(scenario_id); }
  WorkspaceSubscription SubscribeWorkspace() const { return broker_->SubscribeWorkspace(); }

 private:
  std::shared_ptr<Laboratory> lab_;
  std::shared_ptr<Broker> broker_;
  Sessions sessions_;
  log::Logger* logger_;
  bool anonymous_read_only_ = false;
};

}  // namespace ot::apicore
