/*
 * Turns the credentials of an HTTP request into a caller record and writes the session and visitor
 * cookies. Middleware reads the bearer token, lets Sessions::present pick the cookies that may
 * count, asks the laboratory who the caller is, then either answers an error or passes on a copy
 * of the request whose context holds the record; callerFromContext reads it back in the handlers.
 * Cookies are read and written under the names Sessions::names gives for the request's host.
 * Registry reports take a separate path, from the constructor's listeners to the broker.
 */
#include "endpoints/api/apicore/core.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "data/models/id.h"
#include "endpoints/api/apicore/respond.h"
#include "platform/auth/resolver.h"

namespace ot::apicore {
namespace {

// The key of the caller record in a request's context.
constexpr char kCallerKey = 0;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host of "host:port" or "[v6]:port"; the whole text when it has no valid port part.
std::string_view HostWithoutPort(std::string_view host) {
  // The last colon splits off a possible port, and what is left shows whether it was one: "[::1]"
  // yields "1]", which is not all digits, so the whole text comes back; "::1" yields "1", but a
  // colon remains in the name, so it too comes back whole.
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return host;
  std::string_view port = host.substr(colon + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return host;
  std::string_view name = host.substr(0, colon);
  if (name.starts_with('[')) {
    if (!name.ends_with(']')) return host;
    return name;
  }
  if (name.find(':') != std::string_view::npos) return host;  // a bare IPv6 address
  return name;
}

bool IsLoopbackIP(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
  if (std::memcmp(&v6, &loopback, sizeof v6) == 0) return true;
  // An IPv4 loopback address written as IPv6 (::ffff:127.x.y.z).
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(v6.s6_addr, mapped, sizeof mapped) == 0 && v6.s6_addr[12] == 127;
}

std::string UnescapedPath(const http::Request& r) {
  std::optional<std::string> path = http::UnescapePath(r.EscapedPath());
  return path ? *path : std::string(r.EscapedPath());
}

bool SessionPath(std::string_view path) {
  return path == "/user" || path == "/workflows" || path.starts_with("/workflows/") || path.starts_with("/chat/") ||
         path.starts_with("/auth/");
}

// No Domain attribute is written and Path is "/", which browsers demand, along with Secure, before
// they store a name with the __Host- prefix.
void SetCookie(http::ResponseWriter& w, std::string_view name, std::string_view value, int max_age, bool local) {
  std::string line = std::string(name) + "=" + std::string(value) + "; Path=/";
  line += "; Max-Age=" + std::to_string(max_age < 0 ? 0 : max_age);
  line += "; HttpOnly";
  if (!local) line += "; Secure";
  line += "; SameSite=Lax";
  // Add keeps the cookies already set: EndSession writes two on one response.
  w.Headers().Add("Set-Cookie", line);
}

}  // namespace

Origins NewOrigins(const std::vector<std::string>& list) {
  Origins out;
  for (const std::string& entry : list) {
    std::string trimmed(text::TrimSpace(entry));
    if (!trimmed.empty()) out.set_.insert(std::move(trimmed));
  }
  return out;
}

bool IsLocalHost(std::string_view host) {
  std::string_view name = HostWithoutPort(host);
  if (name.starts_with('[')) name.remove_prefix(1);
  if (name.ends_with(']')) name.remove_suffix(1);
  std::string lowered = Lower(name);
  return lowered == "localhost" || lowered.ends_with(".localhost") || IsLoopbackIP(lowered);
}

std::optional<std::string> BearerTokenValue(const http::Request& r) {
  std::string header = r.Headers.Get("Authorization");
  std::vector<std::string_view> fields;
  // rest and fields are views into header, which must stay unchanged until the token is copied
  // out.
  std::string_view rest = header;
  while (!rest.empty()) {
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    if (end > 0) fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (fields.size() != 2 || Lower(fields[0]) != "bearer" || fields[1].empty()) return std::nullopt;
  return std::string(fields[1]);
}

Sessions::Names Sessions::names(const http::Request& r) const {
  if (IsLocalHost(r.Host())) {
    // Browsers share cookies between the ports of one host, so the suffix keeps local servers with
    // different namespaces from overwriting one another's cookies.
    std::string suffix = namespace_.empty() ? "" : "_" + namespace_;
    return {"ot_session" + suffix, "ot_visitor" + suffix, true};
  }
  return {"__Host-ot_session", "__Host-ot_visitor", false};
}

bool Sessions::cookiesAllowed(const http::Request& r) const {
  if (r.Method == "GET" || r.Method == "HEAD" || r.Method == "OPTIONS") return true;
  std::string origin = r.Headers.Get("Origin");
  return origin.empty() || origins_.Allows(origin);
}

Sessions::Presented Sessions::present(const http::Request& r, std::string_view bearer) const {
  Presented out{.credential = auth::BearerCredential(bearer), .session = auth::NoCredential{}};
  // A request refused here keeps its bearer credential but loses both the session and the visitor.
  if (!cookiesAllowed(r)) return out;
  Names n = names(r);
  if (std::optional<std::string> cookie = r.Cookie(n.session);
      cookie && !cookie->empty() && SessionPath(UnescapedPath(r))) {
    out.session = auth::SessionCookieCredential(*cookie);
    // The bearer token wins for credential, while session keeps the cookie for handlers that ask
    // for it by itself.
    if (bearer.empty()) out.credential = out.session;
  }
  if (std::optional<std::string> cookie = r.Cookie(n.visitor)) out.visitor = auth::ParseVisitor(*cookie);
  return out;
}

RequestCaller callerFromContext(const Context& ctx) {
  if (const std::any* value = ctx.Value(&kCallerKey)) {
    if (const RequestCaller* record = std::any_cast<RequestCaller>(value)) return *record;
  }
  return RequestCaller{};
}

Core::Core(std::shared_ptr<Laboratory> lab, std::string ns, Origins origins, log::Logger* logger)
    : lab_(std::move(lab)),
      broker_(std::make_shared<Broker>()),
      sessions_(std::move(ns), std::move(origins)),
      logger_(logger != nullptr ? logger : &log::Default()) {
  // Copied to a local because a lambda that named broker_ would capture this instead, and the
  // listeners can outlive the Core.
  std::shared_ptr<Broker> broker = broker_;
  lab_->OnChange([broker](const models::Change& change) { broker->PublishChange(change); });
  lab_->OnOpenProgress([broker](int stage, const models::ScenarioID& scenario) {
    for (const SSEEvent& event : OpenEvents(stage, scenario)) broker->Publish(event);
  });
}

http::Handler Core::Middleware(http::Handler next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    std::string token = BearerTokenValue(r).value_or("");
    Sessions::Presented presented = sessions_.present(r, token);
    registry::Authentication auth = lab_->AuthenticateCaller(r.Ctx, presented.credential, presented.visitor);
    // Checked before the principal is looked at: an outage answers 503, so a signed-in user is not
    // taken for an anonymous caller.
    if (auth.Err && Is(*auth.Err, auth::ErrUnavailable)) {
      logger_->Error("auth: a session cookie could not be checked", {{"error", *auth.Err}});
      WriteError(w, 503, "the sign-in could not be checked; try again");
      return;
    }
    if (!token.empty() && auth.Principal.Anonymous()) {
      w.Headers().Set("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      WriteError(w, 401, auth::ErrInvalidToken.message());
      return;
    }
    std::string key = r.Headers.Get("X-Guest-Key");
    std::string lab_text = r.Headers.Get("X-Guest-Lab");
    // Key and lab come from the same place. With no key in the headers, X-Guest-Lab is dropped
    // too, and a header key is not paired with guest_lab from the query.
    if (key.empty()) {
      key = r.Query("guest_key");
      lab_text = r.Query("guest_lab");
    }
    const bool reads = r.Method == "GET" || r.Method == "HEAD" || r.Method == "OPTIONS";
    if (anonymous_read_only_ && !reads && auth.Principal.Anonymous() && key.empty()) {
      (void)WriteAuthError(w, Error::From(auth::ErrAuthenticationRequired));
      return;
    }
    RequestCaller record{
        .caller = models::ByToken{auth.Principal}, .cred = presented.credential, .session = presented.session};
    if (!key.empty()) {
      Result<models::LabID> lab = models::ParseLabID(lab_text);
      if (!lab.ok()) {
        // A malformed lab does not stop the request: the caller stays ByToken, and the error waits
        // in the record for the handler.
        record.guestErr = lab.error();
      } else {
        record.caller = models::ByGuestLink{auth.Principal, *lab, key};
      }
    }
    http::Request with = r;
    with.Ctx = Context::WithValue(r.Ctx, &kCallerKey, std::move(record));
    next(w, with);
  };
}

std::shared_ptr<registry::Registry> Core::LabOrAnswer(http::ResponseWriter& w) const {
  std::shared_ptr<registry::Registry> reg = lab_->Registry();
  if (!reg) WriteError(w, 503, "the laboratory is not available");
  return reg;
}

void Core::StartSession(http::ResponseWriter& w, const http::Request& r, std::string_view value) const {
  Sessions::Names n = sessions_.names(r);
  SetCookie(w, n.session, value, kSessionMaxAge, n.local);
}

void Core::EndSession(http::ResponseWriter& w, const http::Request& r) const {
  Sessions::Names n = sessions_.names(r);
  // An empty value with Max-Age 0 makes the browser drop the cookie; the name must match the one
  // StartSession used for this host.
  SetCookie(w, n.session, "", -1, n.local);
  // If no visitor can be made, the session is still cleared and the old visitor cookie stays.
  if (Result<auth::Visitor> visitor = auth::NewVisitor(); visitor.ok()) {
    SetCookie(w, n.visitor, visitor->String(), kVisitorMaxAge, n.local);
  }
}

// True says that cookies are allowed for the request, not that one was written; a cookie that
// parses is kept.
bool Core::EnsureVisitor(http::ResponseWriter& w, const http::Request& r) const {
  if (!sessions_.cookiesAllowed(r)) return false;
  Sessions::Names n = sessions_.names(r);
  std::optional<std::string> cookie = r.Cookie(n.visitor);
  if (!cookie || !auth::ParseVisitor(*cookie)) {
    if (Result<auth::Visitor> visitor = auth::NewVisitor(); visitor.ok()) {
      SetCookie(w, n.visitor, visitor->String(), kVisitorMaxAge, n.local);
    }
  }
  return true;
}

}  // namespace ot::apicore
