#include "data/pg/stores/tokens.h"

#include <cstring>

#include "base/printfmt/printfmt.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"

namespace ot::stores {
namespace {

constexpr std::string_view kTokenColumns = "id, hash, user_id, email, tier, label, created_at, revoked_at";

backend::Param TimeParam(auth::Time t) { return backend::Param(std::chrono::floor<std::chrono::microseconds>(t)); }

auth::Time FromMicros(backend::Micros t) { return backend::ToNanos(t); }

// The eight columns in order; a failed read leaves nothing behind.
Result<auth::TokenRecord> scanToken(const backend::Row& row) {
  auth::TokenRecord record;
  record.ID = row.Text(0);
  OT_ASSIGN_OR_RETURN(std::string hash, row.Bytes(1));
  if (hash.size() != record.Hash.size()) return Fail(printfmt::Errorf("token hash of %d bytes", hash.size()));
  std::memcpy(record.Hash.data(), hash.data(), hash.size());
  record.UserID = row.Text(2);
  record.Email = row.Text(3);
  record.Tier = auth::ParseTier(row.Text(4));
  record.Label = row.Text(5);
  OT_ASSIGN_OR_RETURN(backend::Micros created, row.Time(6));
  record.CreatedAt = FromMicros(created);
  if (!row.IsNull(7)) {
    OT_ASSIGN_OR_RETURN(backend::Micros revoked, row.Time(7));
    record.RevokedAt = FromMicros(revoked);
  }
  return record;
}

class TokenStore final : public auth::TokenStore {
 public:
  explicit TokenStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  Status Create(const Context& ctx, const auth::TokenRecord& record) override {
    Deadline deadline(ctx);
    auto done = db_->Exec(
        deadline.ctx(),
        "INSERT INTO api_tokens (" + std::string(kTokenColumns) + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {record.ID, backend::Bytes(record.Hash), record.UserID, record.Email, record.Tier.String(), record.Label,
         TimeParam(record.CreatedAt), record.Revoked() ? TimeParam(record.RevokedAt) : backend::Null()});
    if (!done) return printfmt::Errorf("token store: creating token %s: %w", record.ID, done.error());
    return {};
  }

  Result<auth::TokenRecord> FindByHash(const Context& ctx, const auth::TokenHash& hash) override {
    Deadline deadline(ctx);
    // The hash travels as bytea in hex form, so a digest with a zero byte is compared whole.
    auto row = db_->QueryRow(
        deadline.ctx(),
        "SELECT " + std::string(kTokenColumns) + " FROM api_tokens WHERE hash = $1 AND revoked_at IS NULL",
        {backend::Bytes(hash)});
    if (!row) {
      if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(auth::ErrTokenNotFound));
      return Fail(printfmt::Errorf("token store: finding token by hash: %w", row.error()));
    }
    Result<auth::TokenRecord> record = scanToken(*row);
    if (!record) return Fail(printfmt::Errorf("token store: finding token by hash: %w", record.error()));
    return record;
  }

  Result<std::vector<auth::TokenMeta>> List(const Context& ctx, std::string_view user_id) override {
    Deadline deadline(ctx);
    auto rows = db_->Query(
        deadline.ctx(),
        "SELECT " + std::string(kTokenColumns) + " FROM api_tokens WHERE user_id = $1 ORDER BY created_at ASC, id ASC",
        {user_id});
    if (!rows) return Fail(printfmt::Errorf("token store: listing tokens for user %s: %w", user_id, rows.error()));
    std::vector<auth::TokenMeta> metas;
    metas.reserve(rows->size());
    for (const backend::Row& row : *rows) {
      Result<auth::TokenRecord> r = scanToken(row);
      if (!r) return Fail(printfmt::Errorf("token store: decoding token for user %s: %w", user_id, r.error()));
      metas.push_back({r->ID, r->UserID, r->Email, r->Tier, r->Label, r->CreatedAt, r->RevokedAt});
    }
    return metas;
  }

  Status Revoke(const Context& ctx, std::string_view token_id) override {
    Deadline deadline(ctx);
    auto done =
        db_->Exec(deadline.ctx(), "UPDATE api_tokens SET revoked_at = clock_timestamp() WHERE id = $1", {token_id});
    if (!done) return printfmt::Errorf("token store: revoking token %s: %w", token_id, done.error());
    if (done->affected == 0) return Error::From(auth::ErrTokenNotFound);
    return {};
  }

 private:
  std::shared_ptr<backend::Database> db_;
};

class SessionRevocationStore final : public auth::SessionRevocations {
 public:
  explicit SessionRevocationStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  Status Revoke(const Context& ctx, std::string_view user_id) override {
    Deadline deadline(ctx);
    // A later statement may carry an earlier transaction start; the stored time only moves on.
    auto done = db_->Exec(deadline.ctx(),
                          "INSERT INTO session_revocations (user_id, revoked_at) VALUES ($1, clock_timestamp()) "
                          "ON CONFLICT (user_id) DO UPDATE SET revoked_at = "
                          "GREATEST(session_revocations.revoked_at, EXCLUDED.revoked_at)",
                          {user_id});
    if (!done) return printfmt::Errorf("session revocation store: revoking %s: %w", user_id, done.error());
    return {};
  }

  Result<auth::Time> RevokedAt(const Context& ctx, std::string_view user_id) override {
    Deadline deadline(ctx);
    auto row =
        db_->QueryRow(deadline.ctx(), "SELECT revoked_at FROM session_revocations WHERE user_id = $1", {user_id});
    if (!row) {
      if (Is(row.error(), backend::ErrNoRows)) return auth::Time{};
      return Fail(printfmt::Errorf("session revocation store: reading %s: %w", user_id, row.error()));
    }
    Result<backend::Micros> at = row->Time(0);
    if (!at) return Fail(printfmt::Errorf("session revocation store: reading %s: %w", user_id, at.error()));
    return FromMicros(*at);
  }

 private:
  std::shared_ptr<backend::Database> db_;
};

}  // namespace

std::shared_ptr<auth::TokenStore> NewTokenStore(std::shared_ptr<backend::Database> db) {
  return std::make_shared<TokenStore>(std::move(db));
}

std::shared_ptr<auth::SessionRevocations> NewSessionRevocationStore(std::shared_ptr<backend::Database> db) {
  return std::make_shared<SessionRevocationStore>(std::move(db));
}

}  // namespace ot::stores
