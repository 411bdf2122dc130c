/*
 * Turns the credential of a request into a principal, and starts and ends cookie sessions through
 * the verifiers and stores that options place into a Resolver. Start-up code fills a mutex-guarded
 * package state, ConfigureFromEnv builds one read-only Resolver from it and puts that into an
 * atomic slot, and the package-level functions load the slot and forward to it. RequireUnrevoked
 * is the revocation check shared by ID tokens, cookies and minting; its ErrUnavailable separates a
 * store that could not be read from a sign-in that is refused. The setters and Configure have to
 * run before ConfigureFromEnv, since an installed resolver does not see later changes.
 */
#include "platform/auth/resolver.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/printfmt/printfmt.h"

namespace ot::auth {
namespace {

// Texts of different lengths differ at once; texts of one length are compared over every byte
// with no early exit, so the operator token cannot be guessed byte by byte from timings.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may carry a null data pointer, so two empty texts are settled here and do not
  // reach CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The sign-in is revoked unless it happened strictly after the revocation.
bool SignInRevoked(Time auth_time, Time revoked_at) { return !(auth_time > revoked_at); }

// Passes EmailVerified on, so that an unverified address earns no domain rights; the API-token
// path in ResolveBearer calls NewPrincipal without that flag.
Principal ClaimsPrincipal(const IDTokenClaims& claims) {
  return NewPrincipal(claims.UserID, ParseTier(claims.Tier), claims.Email, claims.EmailVerified);
}

// getenv needs a terminated string, which a string_view does not promise, hence the copy. An unset
// variable and an empty one both give the empty string.
std::string ProcessEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

struct PackageState {
  std::mutex mutex;
  std::shared_ptr<TokenStore> tokens;
  std::shared_ptr<SessionRevocations> revocations;
  std::vector<ResolverOption> options;
};

// Created on first use and never deleted, so it stays usable while other static objects are being
// destroyed.
PackageState& State() {
  static PackageState* const state = new PackageState();
  return *state;
}

// Holds null until ConfigureFromEnv stores a resolver, so a loaded pointer has to be tested before
// use.
std::atomic<std::shared_ptr<const Resolver>>& DefaultResolverSlot() {
  static auto* const slot = new std::atomic<std::shared_ptr<const Resolver>>();
  return *slot;
}

}  // namespace

// An empty token counts as no credential: Resolve answers anonymous without asking a verifier, and
// MintSession refuses it as not being a bearer.
Credential BearerCredential(std::string_view token) {
  if (token.empty()) return NoCredential{};
  return Bearer{std::string(token)};
}

Credential SessionCookieCredential(std::string_view value) {
  if (value.empty()) return NoCredential{};
  return SessionCookie{std::string(value)};
}

// The lambda copies its captured value instead of moving it out, so one option can configure
// several resolvers; a repeated ConfigureFromEnv applies the registered options again.
ResolverOption WithAdminToken(std::string token) {
  return [token = std::move(token)](Resolver& r) { r.admin_token_ = token; };
}
ResolverOption WithAdminIdentity(std::string identity) {
  return [identity = std::move(identity)](Resolver& r) { r.admin_identity_ = identity; };
}
ResolverOption WithTokenVerifier(std::shared_ptr<TokenStore> store) {
  return [store = std::move(store)](Resolver& r) { r.token_store_ = store; };
}
ResolverOption WithSessionRevocations(std::shared_ptr<SessionRevocations> revocations) {
  return [revocations = std::move(revocations)](Resolver& r) { r.revocations_ = revocations; };
}
ResolverOption WithSchedulerSA(std::string email) {
  return [email = std::move(email)](Resolver& r) { r.scheduler_sa_ = email; };
}
ResolverOption WithIDTokenVerifier(std::shared_ptr<IDTokenVerifier> verifier) {
  return [verifier = std::move(verifier)](Resolver& r) { r.id_verifier_ = verifier; };
}
ResolverOption WithSessionCookies(std::shared_ptr<SessionCookies> sessions) {
  return [sessions = std::move(sessions)](Resolver& r) { r.sessions_ = sessions; };
}
ResolverOption WithOIDCTokenVerifier(std::shared_ptr<OIDCTokenVerifier> verifier) {
  return [verifier = std::move(verifier)](Resolver& r) { r.oidc_verifier_ = verifier; };
}
ResolverOption WithLogger(log::Logger* logger) {
  return [logger](Resolver& r) { r.logger_ = logger; };
}

std::shared_ptr<const Resolver> NewResolver(const std::vector<ResolverOption>& options) {
  auto resolver = std::make_shared<Resolver>();
  for (const ResolverOption& option : options) {
    // Calling an empty std::function would throw std::bad_function_call, so such an option is
    // passed over.
    if (option) option(*resolver);
  }
  // Checked after the loop because the two options can come in either order. Afterwards a resolver
  // with sessions_ also has revocations_, which RevokeSessions relies on when it uses revocations_
  // without a null test.
  if (resolver->sessions_ && !resolver->revocations_) {
    log::Logger& logger = resolver->logger_ != nullptr ? *resolver->logger_ : log::Default();
    logger.Error("session cookies configured without a revocation record; they are neither minted nor accepted");
    resolver->sessions_.reset();
  }
  return resolver;
}

Resolved Resolver::Resolve(const Context& ctx, const Credential& credential) const {
  // A variant can lose its value when an assignment to it throws; std::visit would then throw
  // std::bad_variant_access, so that state is answered here.
  if (credential.valueless_by_exception()) {
    return {AnonymousPrincipal(), printfmt::Errorf("auth: no credential variant %T", printfmt::Arg())};
  }
  return std::visit(
      [&](const auto& c) -> Resolved {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, NoCredential>) {
          return {AnonymousPrincipal(), {}};
        } else if constexpr (std::is_same_v<T, Bearer>) {
          return {ResolveBearer(ctx, c.token), {}};
        } else {
          // A new alternative in Credential lands in this branch and stops the build until it gets
          // a case of its own.
          static_assert(std::is_same_v<T, SessionCookie>, "a credential case is not resolved");
          return ResolveSessionCookie(ctx, c.value);
        }
      },
      credential);
}

// The operator token is tried first because it may itself begin with the API-token prefix, and
// step 2 would then end the search. An unset admin_token_ skips the comparison; otherwise an empty
// token would equal it and become the administrator.
Principal Resolver::ResolveBearer(const Context& ctx, const std::string& token) const {
  // 1. The operator token.
  if (!admin_token_.empty() && ConstantTimeEqual(token, admin_token_)) return AdminPrincipal(admin_identity_);
  // 2. An API token, and nothing else, whatever the outcome.
  if (token.size() > kTokenPrefix.size() - 1 && token.starts_with(kTokenPrefix)) {
    if (!token_store_) return AnonymousPrincipal();
    Result<TokenIdentity> identity = VerifyToken(ctx, token_store_.get(), token);
    if (!identity || IsReservedSubject(identity->UserID)) return AnonymousPrincipal();
    return NewPrincipal(identity->UserID, identity->Tier, identity->Email);
  }
  // 3. An ID token, refused when the user's sessions were revoked after its sign-in.
  if (id_verifier_) {
    Result<IDTokenClaims> claims = id_verifier_->VerifyIDToken(ctx, token);
    if (claims && !IsReservedSubject(claims->UserID)) {
      if (!revocations_) return ClaimsPrincipal(*claims);
      Status unrevoked = RequireUnrevoked(ctx, *claims);
      if (unrevoked.ok()) return ClaimsPrincipal(*claims);
      // With the store unreadable the search ends as anonymous. A revoked sign-in instead goes on
      // to step 4, where the token has to pass the scheduler's check to gain anything.
      if (Is(unrevoked.error(), ErrUnavailable)) return AnonymousPrincipal();
    }
  }
  // 4. The scheduler's service token.
  if (oidc_verifier_ && !scheduler_sa_.empty()) {
    Result<OIDCIdentity> identity = oidc_verifier_->VerifyOIDCToken(ctx, token);
    if (identity && identity->EmailVerified && identity->Email == scheduler_sa_) return AdminPrincipal("");
  }
  return AnonymousPrincipal();
}

Resolved Resolver::ResolveSessionCookie(const Context& ctx, const std::string& cookie) const {
  if (!sessions_) return {AnonymousPrincipal(), {}};
  Result<IDTokenClaims> claims = sessions_->VerifySessionCookie(ctx, cookie);
  // Folds both outcomes into one status, so a cookie that does not verify and one whose sign-in
  // was revoked are handled alike below.
  Status verified = claims ? RequireUnrevoked(ctx, *claims) : Status(claims.error());
  if (!verified.ok()) {
    if (Is(verified.error(), ErrUnavailable)) return {AnonymousPrincipal(), verified};
    return {AnonymousPrincipal(), {}};
  }
  if (IsReservedSubject(claims->UserID)) return {AnonymousPrincipal(), {}};
  return {ClaimsPrincipal(*claims), {}};
}

// With a revocation at time T, a sign-in at T or earlier is refused with ErrInvalidToken and one a
// microsecond later passes.
Status Resolver::RequireUnrevoked(const Context& ctx, const IDTokenClaims& claims) const {
  if (!revocations_) return {};
  Result<Time> revoked_at = revocations_->RevokedAt(ctx, claims.UserID);
  if (!revoked_at) {
    return printfmt::Errorf("%w: reading %s's session revocations: %w", Error::From(ErrUnavailable), claims.UserID,
                         revoked_at.error());
  }
  // The zero time stands for a user without a revocation. Without this line, claims whose AuthTime
  // is also zero would count as revoked.
  if (*revoked_at == Time{}) return {};
  if (SignInRevoked(claims.AuthTime, *revoked_at)) {
    return printfmt::Errorf("%w: the sign-in has been revoked", Error::From(ErrInvalidToken));
  }
  return {};
}

Result<std::string> Resolver::MintSession(const Context& ctx, const Credential& credential) const {
  if (!sessions_ || !id_verifier_) return Fail(Error::From(ErrSessionsUnavailable));
  const Bearer* bearer = std::get_if<Bearer>(&credential);
  if (bearer == nullptr)
    return Fail(printfmt::Errorf("%w: a session starts from an ID token", Error::From(ErrInvalidToken)));
  Result<IDTokenClaims> claims = id_verifier_->VerifyIDToken(ctx, bearer->token);
  if (!claims) return Fail(printfmt::Errorf("%w: %w", Error::From(ErrInvalidToken), claims.error()));
  if (IsReservedSubject(claims->UserID)) {
    return Fail(printfmt::Errorf("%w: reserved subject", Error::From(ErrInvalidToken)));
  }
  // Returned unchanged, so a store failure stays ErrUnavailable and is not reported as an invalid
  // token.
  OT_RETURN_IF_ERROR(RequireUnrevoked(ctx, *claims));
  // The cookie is made from the raw token, not from the checked claims, so the checks on the
  // claims have to come before this call.
  Result<std::string> cookie = sessions_->SessionCookie(ctx, bearer->token, SessionLifetime);
  if (!cookie) return Fail(printfmt::Errorf("%w: %w", Error::From(ErrInvalidToken), cookie.error()));
  return cookie;
}

Status Resolver::EndSession(const Context& ctx, const Credential& credential) const {
  const SessionCookie* cookie = std::get_if<SessionCookie>(&credential);
  if (cookie == nullptr || !sessions_) return {};
  Result<IDTokenClaims> claims = sessions_->VerifySessionCookie(ctx, cookie->value);
  if (!claims) {
    if (Is(claims.error(), ErrUnavailable)) return claims.error();
    return {};
  }
  // The cookie serves to identify the user; the revocation then covers the user's other sessions
  // too.
  return RevokeSessions(ctx, claims->UserID);
}

Status Resolver::RevokeSessions(const Context& ctx, std::string_view user_id) const {
  if (!sessions_) return {};
  // The row first: should the platform fail, this system already refuses every older session.
  if (Status recorded = revocations_->Revoke(ctx, user_id); !recorded.ok()) {
    return printfmt::Errorf("recording the revocation of %s's sessions: %w", user_id, recorded.error());
  }
  // A platform failure is returned although the row is already written, so an error here does not
  // mean that nothing changed.
  return sessions_->RevokeSessions(ctx, user_id);
}

void SetTokenStore(std::shared_ptr<TokenStore> store) {
  std::lock_guard lock(State().mutex);
  State().tokens = std::move(store);
}

std::shared_ptr<TokenStore> DefaultTokenStore() {
  std::lock_guard lock(State().mutex);
  return State().tokens;
}

void SetSessionRevocations(std::shared_ptr<SessionRevocations> revocations) {
  std::lock_guard lock(State().mutex);
  State().revocations = std::move(revocations);
}

void Configure(std::vector<ResolverOption> options) {
  std::lock_guard lock(State().mutex);
  State().options = std::move(options);
}

void ConfigureFromEnv(const EnvLookup& env) {
  const EnvLookup lookup = env ? env : EnvLookup(ProcessEnv);
  std::vector<ResolverOption> options;
  if (std::string token = lookup("OT_ADMIN_TOKEN"); !token.empty()) {
    options.push_back(WithAdminToken(std::move(token)));
    options.push_back(WithAdminIdentity(lookup("OT_ADMIN_IDENTITY")));
  }
  {
    // The lock covers the copying alone; NewResolver runs the options after its release, so an
    // option that calls Configure or a setter does not deadlock on this non-recursive mutex. The
    // stores come after the registered options and so override a store set there.
    std::lock_guard lock(State().mutex);
    options.insert(options.end(), State().options.begin(), State().options.end());
    if (State().tokens) options.push_back(WithTokenVerifier(State().tokens));
    if (State().revocations) options.push_back(WithSessionRevocations(State().revocations));
  }
  if (std::string sa = lookup("OT_SCHEDULER_SA"); !sa.empty()) options.push_back(WithSchedulerSA(std::move(sa)));
  DefaultResolverSlot().store(NewResolver(options));
}

void ResetDefaultResolver() { DefaultResolverSlot().store(nullptr); }

Resolved Resolve(const Context& ctx, const Credential& credential) {
  // This copy keeps the resolver alive for the whole call, even if another thread replaces or
  // resets the default meanwhile.
  std::shared_ptr<const Resolver> resolver = DefaultResolverSlot().load();
  if (!resolver) return {AnonymousPrincipal(), {}};
  return resolver->Resolve(ctx, credential);
}

Result<std::string> MintSession(const Context& ctx, const Credential& credential) {
  std::shared_ptr<const Resolver> resolver = DefaultResolverSlot().load();
  if (!resolver) return Fail(Error::From(ErrSessionsUnavailable));
  return resolver->MintSession(ctx, credential);
}

Status EndSession(const Context& ctx, const Credential& credential) {
  std::shared_ptr<const Resolver> resolver = DefaultResolverSlot().load();
  if (!resolver) return {};
  return resolver->EndSession(ctx, credential);
}

Status RevokeSessions(const Context& ctx, std::string_view user_id) {
  std::shared_ptr<const Resolver> resolver = DefaultResolverSlot().load();
  if (!resolver) return {};
  return resolver->RevokeSessions(ctx, user_id);
}

Status SetUserTier(const Context& ctx, ClaimsSetter* claims, std::string_view user_id, std::string_view tier_text) {
  if (claims == nullptr) return Error::New("claims setter not configured");
  const std::string name = ParseTier(tier_text).String();
  // The claim goes first: were the sessions revoked first, a sign-in between the two steps would
  // be later than the revocation and still carry the old tier.
  OT_RETURN_IF_ERROR(claims->SetCustomUserClaims(ctx, user_id, {{"tier", name}}));
  if (Status revoked = RevokeSessions(ctx, user_id); !revoked.ok()) {
    return printfmt::Errorf("the tier is set but %s's sessions could not be revoked: %w", user_id, revoked.error());
  }
  return {};
}

std::string ProjectIDFromEnv(const EnvLookup& env) {
  const EnvLookup lookup = env ? env : EnvLookup(ProcessEnv);
  if (std::string id = lookup("FIREBASE_PROJECT_ID"); !id.empty()) return id;
  return lookup("GOOGLE_CLOUD_PROJECT");
}

}  // namespace ot::auth
