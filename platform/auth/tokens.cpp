/*
 * Mints API tokens, checks them and writes their listing as JSON. CreateToken stores the hash of a
 * fresh text beside the user's data and returns the text; VerifyToken hashes the text it is given
 * and looks that hash up. Both must use HashToken over the whole text, or no stored token would be
 * found.
 */
#include "platform/auth/tokens.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"

namespace ot::auth {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kTokenIDBytes = 8;

std::string LowerHex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

Result<std::string> RandomHex(size_t count) {
  std::vector<unsigned char> bytes(count);
  // RAND_bytes reports success only as 1; after any other result the buffer must not be used as a
  // token.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail("the secure random source failed");
  }
  return LowerHex(bytes);
}

}  // namespace

std::string TimeJSON(Time t) {
  // The zero Time is the start of 1970 and would print as that date; it stands for "not set" here,
  // so it gets its own text.
  if (t == Time{}) return "0001-01-01T00:00:00Z";
  // Rounding down keeps the fraction from being negative: 0.25 s before 1970 becomes second -1 and
  // a fraction of 0.75 s.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return timetext::FormatRFC3339Nano(
      timetext::TimePoint{std::chrono::sys_seconds(seconds.time_since_epoch()), t - seconds, std::chrono::seconds{0}});
}

std::string MarshalTokenMeta(const TokenMeta& meta) {
  // The ordered type writes members in the order they are assigned below.
  nlohmann::ordered_json j;
  j["id"] = meta.ID;
  j["user_id"] = meta.UserID;
  j["email"] = meta.Email;
  j["tier"] = meta.Tier.String();
  j["label"] = meta.Label;
  j["created_at"] = TimeJSON(meta.CreatedAt);
  j["revoked_at"] = TimeJSON(meta.RevokedAt);
  return j.dump();
}

TokenHash HashToken(std::string_view token) {
  TokenHash digest{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
  return digest;
}

Result<std::string> GenerateToken() {
  Result<std::string> hex = RandomHex(kTokenBytes);
  if (!hex) return Fail(printfmt::Errorf("generating token: %w", hex.error()));
  return std::string(kTokenPrefix) + *hex;
}

Result<std::string> CreateToken(const Context& ctx, TokenStore* store, std::string_view user_id, std::string_view email,
                                std::string_view tier_text, std::string_view label) {
  if (store == nullptr) return Fail("token store not configured");
  OT_ASSIGN_OR_RETURN(std::string token, GenerateToken());
  // The id is drawn separately from the token, so nothing of the token can be worked out from it.
  Result<std::string> id = RandomHex(kTokenIDBytes);
  if (!id) return Fail(printfmt::Errorf("generating token id: %w", id.error()));
  TokenRecord record;
  record.ID = *id;
  record.Hash = HashToken(token);
  record.UserID = std::string(user_id);
  record.Email = std::string(email);
  record.Tier = ParseTier(tier_text);
  record.Label = std::string(label);
  record.CreatedAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // The text is handed out only once the store has taken the record.
  if (Status created = store->Create(ctx, record); !created.ok()) {
    return Fail(printfmt::Errorf("creating token: %w", created.error()));
  }
  return token;
}

Result<TokenIdentity> VerifyToken(const Context& ctx, TokenStore* store, std::string_view raw) {
  if (store == nullptr) return Fail(Error::From(ErrTokenNotFound));
  OT_ASSIGN_OR_RETURN(TokenRecord record, store->FindByHash(ctx, HashToken(raw)));
  return TokenIdentity{record.UserID, record.Email, record.Tier};
}

}  // namespace ot::auth
