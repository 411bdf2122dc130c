// What a request presents, and what the identity platform vouches for.
//
//   auth::Credential c = auth::BearerCredential(header_token);   // NoCredential when empty
//   auto [principal, err] = ...;                                  // see resolver.h
//
// The REST layer, the MCP endpoint and the desktop's operator lookup build credentials only
// through BearerCredential and SessionCookieCredential. Plain values; thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "base/context/context.h"
#include "base/errors/status.h"

namespace ot::auth {

// An instant; the zero value (the epoch) stands for "never".
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

struct NoCredential {};
// The text of an Authorization bearer token.
struct Bearer {
  std::string token;
};
// The value of the session cookie.
struct SessionCookie {
  std::string value;
};
using Credential = std::variant<NoCredential, Bearer, SessionCookie>;

// Bearer for a non-empty token, NoCredential for an empty one.
Credential BearerCredential(std::string_view token);
// SessionCookie for a non-empty value, NoCredential for an empty one.
Credential SessionCookieCredential(std::string_view value);

// What the identity platform vouches for in an ID token or a session cookie.
struct IDTokenClaims {
  std::string UserID;
  std::string Tier;  // a tier name, from the custom claim "tier"
  std::string Email;
  bool EmailVerified = false;
  Time AuthTime{};  // when the user signed in
};

// What a verified service OIDC token says.
struct OIDCIdentity {
  std::string Subject;
  std::string Email;
  bool EmailVerified = false;
};

// The identity platform's faces. Implementations lie outside the system and must be safe for
// concurrent use. A verifier's error means the token is not of that kind or not valid;
// VerifySessionCookie wraps ErrUnavailable when it cannot check.
class IDTokenVerifier {
 public:
  virtual ~IDTokenVerifier() = default;
  virtual Result<IDTokenClaims> VerifyIDToken(const Context& ctx, std::string_view token) = 0;
};

class SessionCookies {
 public:
  virtual ~SessionCookies() = default;
  virtual Status RevokeSessions(const Context& ctx, std::string_view user_id) = 0;
  virtual Result<std::string> SessionCookie(const Context& ctx, std::string_view id_token,
                                            std::chrono::seconds lifetime) = 0;
  virtual Result<IDTokenClaims> VerifySessionCookie(const Context& ctx, std::string_view cookie) = 0;
};

class OIDCTokenVerifier {
 public:
  virtual ~OIDCTokenVerifier() = default;
  virtual Result<OIDCIdentity> VerifyOIDCToken(const Context& ctx, std::string_view token) = 0;
};

// A claim value as the identity platform stores it; the system sets only text claims.
using ClaimValue = std::string;

class ClaimsSetter {
 public:
  virtual ~ClaimsSetter() = default;
  virtual Status SetCustomUserClaims(const Context& ctx, std::string_view user_id,
                                     const std::map<std::string, ClaimValue>& claims) = 0;
};

// Per-user revocation times: sessions signed in at or before a user's time are refused.
class SessionRevocations {
 public:
  virtual ~SessionRevocations() = default;
  // Sets the user's revocation time to the store's current time.
  virtual Status Revoke(const Context& ctx, std::string_view user_id) = 0;
  // The user's revocation time in UTC; the zero Time when the user was never revoked.
  virtual Result<Time> RevokedAt(const Context& ctx, std::string_view user_id) = 0;
};

}  // namespace ot::auth
