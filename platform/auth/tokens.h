// API tokens: scripts and programs act as a user without signing in. An administrator mints a
// token, its text is shown once, and only its SHA-256 is ever stored.
//
//   OT_ASSIGN_OR_RETURN(std::string text, auth::CreateToken(ctx, store, "u-1", "a@b.org", "pro", "ci"));
//   OT_ASSIGN_OR_RETURN(auth::TokenIdentity who, auth::VerifyToken(ctx, store, text));
//
// A token text is "ot_" and 64 lowercase hex digits (67 characters); a token id is 16 lowercase
// hex digits and never reveals the token. Functions are thread-safe when the store is.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "platform/auth/credential.h"
#include "platform/auth/tier.h"

namespace ot::auth {

// "token not found": unknown or revoked.
inline constexpr Sentinel ErrTokenNotFound{"token not found"};

inline constexpr std::string_view kTokenPrefix = "ot_";

using TokenHash = std::array<unsigned char, 32>;

// The stored token.
struct TokenRecord {
  std::string ID;
  TokenHash Hash{};
  std::string UserID;
  std::string Email;  // the user's e-mail when the token was minted
  auth::Tier Tier;    // what the token grants
  std::string Label;  // the administrator's note
  Time CreatedAt{};
  Time RevokedAt{};  // zero while active

  bool Revoked() const { return RevokedAt != Time{}; }
};

// A token as listed: no hash.
struct TokenMeta {
  std::string ID;
  std::string UserID;
  std::string Email;
  auth::Tier Tier;
  std::string Label;
  Time CreatedAt{};
  Time RevokedAt{};

  friend bool operator==(const TokenMeta&, const TokenMeta&) = default;
};

// The JSON of a listed token: "id", "user_id", "email", "tier" (its name), "label",
// "created_at" and "revoked_at" (RFC 3339; an active token shows the zero time).
std::string MarshalTokenMeta(const TokenMeta& meta);

// A time as the system's JSON writes it: RFC 3339 in UTC with the fraction of seconds when
// there is one, and the zero Time as "0001-01-01T00:00:00Z".
std::string TimeJSON(Time t);

// Where tokens are kept. Implementations must be safe for concurrent use.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Status Create(const Context& ctx, const TokenRecord& record) = 0;
  // The active token with the hash; ErrTokenNotFound, unwrapped, when none.
  virtual Result<TokenRecord> FindByHash(const Context& ctx, const TokenHash& hash) = 0;
  // Every token of the user, revoked ones included, oldest first.
  virtual Result<std::vector<TokenMeta>> List(const Context& ctx, std::string_view user_id) = 0;
  // Sets the token's revocation time to now; ErrTokenNotFound for an unknown id.
  virtual Status Revoke(const Context& ctx, std::string_view token_id) = 0;
};

// Who a verified token acts for.
struct TokenIdentity {
  std::string UserID;
  std::string Email;
  auth::Tier Tier;
};

// The SHA-256 of the complete token text, prefix included.
TokenHash HashToken(std::string_view token);

// "ot_" and 32 secure random bytes in lowercase hex; "generating token: %w" when the random
// source fails.
Result<std::string> GenerateToken();

// Mints a token for the user and returns its text, this once. The tier text goes through
// ParseTier (an unknown name gives anonymous, which resolves as free). Fails with "token store
// not configured" without a store and "creating token: %w" when the store refuses.
Result<std::string> CreateToken(const Context& ctx, TokenStore* store, std::string_view user_id, std::string_view email,
                                std::string_view tier_text, std::string_view label);

// The identity of an active token: ErrTokenNotFound without a store, else FindByHash's error
// unchanged.
Result<TokenIdentity> VerifyToken(const Context& ctx, TokenStore* store, std::string_view raw);

}  // namespace ot::auth
