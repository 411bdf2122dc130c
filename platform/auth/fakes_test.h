// In-memory stand-ins for the identity platform and the stores, for the package's tests.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/auth/credential.h"
#include "platform/auth/resolver.h"
#include "platform/auth/tokens.h"

namespace ot::auth::fakes {

// A fixed starting clock: 490,560 hours, or 20,440 days, after the epoch. It has to be non-zero
// because the zero Time means "never", and a revocation stamped with it would read as no
// revocation at all.
inline const Time kT0 = Time{} + std::chrono::hours(24 * 365 * 56);

// Keeps records in the order they were added, whether through Create or Add, and does not refuse
// duplicates. List gives an empty result and Revoke succeeds without touching the records, so a
// test that needs a revoked token must Create a record that is already marked as revoked.
class TokenStoreFake : public TokenStore {
 public:
  Status Create(const Context&, const TokenRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    return {};
  }
  // The call is counted before the failure switch is looked at, so Finds() includes lookups that
  // failed. A revoked record is passed over rather than reported, so a revoked token and an
  // unknown one both end in ErrTokenNotFound; with duplicate hashes the first live record wins.
  Result<TokenRecord> FindByHash(const Context&, const TokenHash& hash) override {
    std::lock_guard lock(mutex_);
    ++finds_;
    if (fail_) return Fail("token store: connection refused");
    for (const TokenRecord& r : records_) {
      if (r.Hash == hash && !r.Revoked()) return r;
    }
    return Fail(Error::From(ErrTokenNotFound));
  }
  Result<std::vector<TokenMeta>> List(const Context&, std::string_view) override { return std::vector<TokenMeta>{}; }
  Status Revoke(const Context&, std::string_view) override { return {}; }

  // Stores a token with the given text.
  void Add(std::string_view token, std::string user, Tier tier, std::string email = "") {
    TokenRecord r;
    r.ID = "t" + std::to_string(records_.size());
    // Only the hash is kept, so a lookup succeeds when the caller hashes the same text with
    // HashToken.
    r.Hash = HashToken(token);
    r.UserID = std::move(user);
    r.Tier = tier;
    r.Email = std::move(email);
    std::lock_guard lock(mutex_);
    records_.push_back(r);
  }
  void SetFailing(bool fail) { fail_ = fail; }
  int Finds() {
    std::lock_guard lock(mutex_);
    return finds_;
  }

 private:
  std::mutex mutex_;
  std::vector<TokenRecord> records_;
  bool fail_ = false;
  int finds_ = 0;
};

class RevocationsFake : public SessionRevocations {
 public:
  Status Revoke(const Context&, std::string_view user_id) override {
    std::lock_guard lock(mutex_);
    // Fails before anything is written, so after an error neither the user's time nor the revoked
    // list has changed.
    if (fail_revoke_) return Error::New("revocation store: disk full");
    at_[std::string(user_id)] = now_;
    // The list keeps one entry per successful call, repeats included, while the map above holds
    // just the latest time for a user. Times planted with Set do not appear in Revoked().
    revoked_.push_back(std::string(user_id));
    return {};
  }
  Result<Time> RevokedAt(const Context&, std::string_view user_id) override {
    std::lock_guard lock(mutex_);
    // Failure is per user, so one user's lookup can time out while another's still answers.
    if (failing_.count(std::string(user_id)) != 0) return Fail("revocation store: timeout");
    auto it = at_.find(std::string(user_id));
    return it == at_.end() ? Time{} : it->second;
  }
  void Set(std::string user, Time at) { at_[std::move(user)] = at; }
  void FailFor(std::string user) { failing_.insert(std::move(user)); }
  void FailRevoke() { fail_revoke_ = true; }
  void SetNow(Time now) { now_ = now; }
  std::vector<std::string> Revoked() {
    std::lock_guard lock(mutex_);
    return revoked_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Time> at_;
  std::set<std::string> failing_;
  std::vector<std::string> revoked_;
  bool fail_revoke_ = false;
  Time now_ = kT0;
};

class IDVerifierFake : public IDTokenVerifier {
 public:
  Result<IDTokenClaims> VerifyIDToken(const Context&, std::string_view token) override {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so unknown tokens count too, as do session cookies that
    // SessionsFake passes on to this verifier.
    ++calls_;
    auto it = tokens_.find(std::string(token));
    if (it == tokens_.end()) return Fail("id token: signature mismatch");
    return it->second;
  }
  void Add(std::string token, IDTokenClaims claims) { tokens_[std::move(token)] = std::move(claims); }
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, IDTokenClaims> tokens_;
  int calls_ = 0;
};

// A session cookie's text is "cookie:" and the ID token it was minted from.
class SessionsFake : public SessionCookies {
 public:
  // The verifier is borrowed, not owned, and must outlive this object.
  explicit SessionsFake(IDVerifierFake* ids) : ids_(ids) {}
  Status RevokeSessions(const Context&, std::string_view user_id) override {
    std::lock_guard lock(mutex_);
    revoked_.push_back(std::string(user_id));
    return {};
  }
  // Mints without checking the ID token; a cookie made from an unknown token is refused later, on
  // verification. Just the last lifetime asked for is remembered.
  Result<std::string> SessionCookie(const Context&, std::string_view id_token, std::chrono::seconds lifetime) override {
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
    return "cookie:" + std::string(id_token);
  }
  Result<IDTokenClaims> VerifySessionCookie(const Context& ctx, std::string_view cookie) override {
    // Must come before the prefix check, since this text lacks "cookie:" and would otherwise be
    // reported as malformed instead of wrapping ErrUnavailable.
    if (cookie == "unavailable") return Fail(Error::Wrap(Error::From(ErrUnavailable), "session platform timeout"));
    if (!cookie.starts_with("cookie:")) return Fail("session cookie: malformed");
    // "cookie:" is 7 characters, so "cookie:abc" is verified as the ID token "abc" and yields that
    // token's claims. RevokeSessions merely records the user, so a cookie still verifies after it.
    return ids_->VerifyIDToken(ctx, cookie.substr(7));
  }
  std::vector<std::string> Revoked() {
    std::lock_guard lock(mutex_);
    return revoked_;
  }
  std::chrono::seconds Lifetime() {
    std::lock_guard lock(mutex_);
    return lifetime_;
  }

 private:
  IDVerifierFake* ids_;
  std::mutex mutex_;
  std::vector<std::string> revoked_;
  std::chrono::seconds lifetime_{0};
};

class OIDCFake : public OIDCTokenVerifier {
 public:
  Result<OIDCIdentity> VerifyOIDCToken(const Context&, std::string_view token) override {
    auto it = tokens_.find(std::string(token));
    if (it == tokens_.end()) return Fail("oidc: bad audience");
    return it->second;
  }
  void Add(std::string token, OIDCIdentity identity) { tokens_[std::move(token)] = std::move(identity); }

 private:
  std::map<std::string, OIDCIdentity> tokens_;
};

class ClaimsFake : public ClaimsSetter {
 public:
  Status SetCustomUserClaims(const Context&, std::string_view user_id,
                             const std::map<std::string, ClaimValue>& claims) override {
    std::lock_guard lock(mutex_);
    // Replaces the user's whole claim set; claims from an earlier call are not merged in.
    set_[std::string(user_id)] = claims;
    return {};
  }
  std::map<std::string, ClaimValue> For(const std::string& user) {
    std::lock_guard lock(mutex_);
    // A user whose claims were never set gives an empty map, the same answer as one whose claims
    // were set to nothing.
    return set_[user];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::map<std::string, ClaimValue>> set_;
};

}  // namespace ot::auth::fakes
