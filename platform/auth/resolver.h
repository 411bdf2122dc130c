// Credential resolution: the credential a request presents becomes the principal it acts for.
//
//   auth::SetTokenStore(stores.Tokens);                // at start-up, before any request
//   auth::SetSessionRevocations(stores.SessionRevocations);
//   auth::ConfigureFromEnv();                          // OT_ADMIN_TOKEN, OT_SCHEDULER_SA, ...
//   auth::Resolved r = auth::Resolve(ctx, auth::BearerCredential(token));
//   if (!r.status.ok()) return Unavailable(r.status.error());   // only for session cookies
//
// A bearer is tried as the operator token (compared in constant time), then, when it begins
// with "ot_", as an API token only; then as an ID token and as the scheduler's OIDC token.
// Bearer resolution never fails: any verifier or store failure gives the anonymous principal.
// A session cookie is checked against the user's revocation time and reports ErrUnavailable
// when that cannot be read. Session cookies are handled only together with a revocation store.
//
// Thread safety: a Resolver is read-only once built and used by every request at once; the
// verifiers and stores it holds must be safe for concurrent use. The package state (token store,
// revocations, registered options) is written during start-up only; the default resolver is
// swapped atomically, so a request in flight keeps the resolver it started with.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/log/log.h"
#include "platform/auth/credential.h"
#include "platform/auth/principal.h"
#include "platform/auth/tokens.h"

namespace ot::auth {

// "invalid token"
inline constexpr Sentinel ErrInvalidToken{"invalid token"};
// "the sign-in could not be checked": a temporary failure of the platform or the store.
inline constexpr Sentinel ErrUnavailable{"the sign-in could not be checked"};
// "session cookies are not configured"
inline constexpr Sentinel ErrSessionsUnavailable{"session cookies are not configured"};

// The lifetime asked for every minted session cookie: 14 days.
inline constexpr std::chrono::seconds SessionLifetime{std::chrono::hours(336)};

// What resolution gives: always a principal, and an error only for a session cookie that
// could not be checked (or a credential of no known case).
struct Resolved {
  Principal principal;
  Status status;
};

class Resolver;
using ResolverOption = std::function<void(Resolver&)>;

ResolverOption WithAdminToken(std::string token);
ResolverOption WithAdminIdentity(std::string identity);
ResolverOption WithTokenVerifier(std::shared_ptr<TokenStore> store);
ResolverOption WithSessionRevocations(std::shared_ptr<SessionRevocations> revocations);
ResolverOption WithSchedulerSA(std::string email);
// The identity platform's faces, supplied by a deployment's adapter.
ResolverOption WithIDTokenVerifier(std::shared_ptr<IDTokenVerifier> verifier);
ResolverOption WithSessionCookies(std::shared_ptr<SessionCookies> sessions);
ResolverOption WithOIDCTokenVerifier(std::shared_ptr<OIDCTokenVerifier> verifier);
// Where the resolver's own log lines go; the process logger when not given.
ResolverOption WithLogger(log::Logger* logger);

class Resolver {
 public:
  Resolved Resolve(const Context& ctx, const Credential& credential) const;
  // A session cookie from an ID token presented as a bearer.
  Result<std::string> MintSession(const Context& ctx, const Credential& credential) const;
  // Ends the sessions of the cookie's user; anything but a valid cookie ends quietly.
  Status EndSession(const Context& ctx, const Credential& credential) const;
  // Records the revocation, then asks the identity platform to revoke.
  Status RevokeSessions(const Context& ctx, std::string_view user_id) const;

 private:
  friend std::shared_ptr<const Resolver> NewResolver(const std::vector<ResolverOption>& options);
  friend ResolverOption WithAdminToken(std::string);
  friend ResolverOption WithAdminIdentity(std::string);
  friend ResolverOption WithTokenVerifier(std::shared_ptr<TokenStore>);
  friend ResolverOption WithSessionRevocations(std::shared_ptr<SessionRevocations>);
  friend ResolverOption WithSchedulerSA(std::string);
  friend ResolverOption WithIDTokenVerifier(std::shared_ptr<IDTokenVerifier>);
  friend ResolverOption WithSessionCookies(std::shared_ptr<SessionCookies>);
  friend ResolverOption WithOIDCTokenVerifier(std::shared_ptr<OIDCTokenVerifier>);
  friend ResolverOption WithLogger(log::Logger*);

  Principal ResolveBearer(const Context& ctx, const std::string& token) const;
  Resolved ResolveSessionCookie(const Context& ctx, const std::string& cookie) const;
  Status RequireUnrevoked(const Context& ctx, const IDTokenClaims& claims) const;

  std::string admin_token_;
  std::string admin_identity_;
  std::shared_ptr<IDTokenVerifier> id_verifier_;
  std::shared_ptr<SessionCookies> sessions_;
  std::shared_ptr<SessionRevocations> revocations_;
  std::shared_ptr<OIDCTokenVerifier> oidc_verifier_;
  std::shared_ptr<TokenStore> token_store_;
  std::string scheduler_sa_;
  log::Logger* logger_ = nullptr;
};

// Applies the options in order. Session cookies without a revocation store are dropped, with
// the error line "session cookies configured without a revocation record; they are neither
// minted nor accepted".
std::shared_ptr<const Resolver> NewResolver(const std::vector<ResolverOption>& options);

// Start-up state, read by ConfigureFromEnv.
void SetTokenStore(std::shared_ptr<TokenStore> store);
std::shared_ptr<TokenStore> DefaultTokenStore();
void SetSessionRevocations(std::shared_ptr<SessionRevocations> revocations);
// Options a deployment registers (its identity platform), applied after the operator token's.
void Configure(std::vector<ResolverOption> options);

using EnvLookup = std::function<std::string(std::string_view name)>;
// Builds and installs the default resolver: the operator token (OT_ADMIN_TOKEN, with the
// identity OT_ADMIN_IDENTITY), the registered options, the token store, the revocation store
// and the scheduler account (OT_SCHEDULER_SA). Replaces any earlier default resolver.
void ConfigureFromEnv(const EnvLookup& env = {});
// Removes the default resolver (tests).
void ResetDefaultResolver();

// The default resolver's answers; without one, Resolve gives the anonymous principal,
// MintSession ErrSessionsUnavailable, and EndSession and RevokeSessions do nothing.
Resolved Resolve(const Context& ctx, const Credential& credential);
Result<std::string> MintSession(const Context& ctx, const Credential& credential);
Status EndSession(const Context& ctx, const Credential& credential);
Status RevokeSessions(const Context& ctx, std::string_view user_id);

// Sets the user's "tier" claim to the tier's name (a text outside the table becomes
// "anonymous") and revokes the user's sessions so that none carries the old tier.
Status SetUserTier(const Context& ctx, ClaimsSetter* claims, std::string_view user_id, std::string_view tier_text);

// The cloud project id: FIREBASE_PROJECT_ID, or GOOGLE_CLOUD_PROJECT when that is empty.
std::string ProjectIDFromEnv(const EnvLookup& env = {});

}  // namespace ot::auth
