#include "data/pg/stores/users.h"

#include "base/printfmt/printfmt.h"
#include "data/models/slug.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"
#include "platform/auth/tier.h"

namespace ot::stores {
namespace {

constexpr std::string_view kSelectUsers =
    "SELECT u.uid, u.email, u.root_domain, u.tier, COALESCE(l.slug, ''), u.home_page, u.updated_at "
    "FROM users u LEFT JOIN labs l ON l.id = u.home_lab_id";

// A tier name's rank, for lowering tokens above a demoted user's new tier; unknown names rank
// with anonymous.
constexpr std::string_view kTokenRank =
    "CASE tier WHEN 'free' THEN 1 WHEN 'pro' THEN 2 WHEN 'internal' THEN 3 WHEN 'admin' THEN 4 ELSE 0 END";

Status CheckUserID(std::string_view user_id) {
  if (!users::SafeSegment(user_id)) return printfmt::Errorf("user store: invalid user id %q", user_id);
  return {};
}

Result<users::UserRecord> scanUser(const backend::Row& row) {
  users::UserRecord record;
  record.UID = row.Text(0);
  record.Email = row.Text(1);
  record.RootDomain = row.Text(2);
  record.Tier = row.Text(3);
  record.HomeLab = row.Text(4);
  record.HomePage = row.Text(5);
  OT_ASSIGN_OR_RETURN(backend::Micros updated, row.Time(6));
  record.UpdatedAt = backend::ToNanos(updated);
  return record;
}

class UserStore final : public users::Store {
 public:
  explicit UserStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  Status Delete(const Context& ctx, std::string_view user_id) override {
    OT_RETURN_IF_ERROR(CheckUserID(user_id));
    Deadline deadline(ctx);
    auto done = remove(deadline.ctx(), user_id);
    if (!done.ok()) return printfmt::Errorf("user store: deleting user %s: %w", user_id, done.error());
    return {};
  }

  Result<std::optional<users::UserRecord>> Get(const Context& ctx, std::string_view user_id) override {
    OT_RETURN_IF_ERROR(CheckUserID(user_id));
    Deadline deadline(ctx);
    auto row = db_->QueryRow(deadline.ctx(), std::string(kSelectUsers) + " WHERE u.uid = $1", {user_id});
    if (!row) {
      if (Is(row.error(), backend::ErrNoRows)) return std::optional<users::UserRecord>();
      return Fail(printfmt::Errorf("user store: reading user %s: %w", user_id, row.error()));
    }
    Result<users::UserRecord> record = scanUser(*row);
    if (!record) return Fail(printfmt::Errorf("user store: reading user %s: %w", user_id, record.error()));
    return std::optional<users::UserRecord>(std::move(*record));
  }

  Result<std::vector<users::UserRecord>> List(const Context& ctx) override { return list(ctx, "", {}, "all users"); }
  Result<std::vector<users::UserRecord>> ListByRootDomain(const Context& ctx, std::string_view root_domain) override {
    return list(ctx, " WHERE u.root_domain = $1", {root_domain}, printfmt::Sprintf("root domain %q", root_domain));
  }
  Result<std::vector<users::UserRecord>> ListByTier(const Context& ctx, std::string_view tier) override {
    return list(ctx, " WHERE u.tier = $1", {tier}, printfmt::Sprintf("tier %q", tier));
  }

  Status Put(const Context& ctx, std::string_view user_id, const users::UserRecord& record) override {
    OT_RETURN_IF_ERROR(CheckUserID(user_id));
    Deadline deadline(ctx);
    backend::Param home_lab = backend::Null();
    if (!record.HomeLab.empty()) {
      Result<models::Slug> slug = models::ParseSlug(record.HomeLab);
      if (!slug) return printfmt::Errorf("user store: invalid home lab %q", record.HomeLab);
      auto lab = db_->QueryRow(deadline.ctx(), "SELECT id FROM labs WHERE slug = $1", {slug->String()});
      if (!lab) {
        if (Is(lab.error(), backend::ErrNoRows))
          return printfmt::Errorf("user store: unknown home lab %q", record.HomeLab);
        return printfmt::Errorf("user store: resolving home lab %q: %w", record.HomeLab, lab.error());
      }
      home_lab = backend::Param(lab->Text(0));
    }
    auto written = write(deadline.ctx(), user_id, record, home_lab);
    if (!written.ok()) return printfmt::Errorf("user store: writing user %s: %w", user_id, written.error());
    return {};
  }

 private:
  // The user's token rows (revoked ones too), personal workbenches (their scenarios, experiments
  // and sessions go with them) and then the row, all or nothing: every one of them references
  // the user.
  Status remove(const Context& ctx, std::string_view user_id) {
    OT_ASSIGN_OR_RETURN(backend::Tx tx, db_->Begin(ctx));
    for (std::string_view statement : {"DELETE FROM api_tokens WHERE user_id = $1",
                                       "DELETE FROM workbenches WHERE owner_user_id = $1 AND kind = 'personal'",
                                       "DELETE FROM users WHERE uid = $1"}) {
      auto done = tx.Exec(ctx, statement, {user_id});
      if (!done) return done.error();
    }
    return tx.Commit(ctx);
  }

  // The upsert and, for a demotion, the lowering of the user's active tokens, in one transaction.
  Status write(const Context& ctx, std::string_view user_id, const users::UserRecord& record,
               const backend::Param& home_lab) {
    OT_ASSIGN_OR_RETURN(backend::Tx tx, db_->Begin(ctx));
    OT_ASSIGN_OR_RETURN(
        backend::Row before,
        tx.QueryRow(ctx, "SELECT COALESCE((SELECT tier FROM users WHERE uid = $1 FOR UPDATE), '')", {user_id}));
    const std::string previous_tier = before.Text(0);
    auto upserted = tx.Exec(ctx,
                            "INSERT INTO users (uid, email, root_domain, tier, home_lab_id, home_page, updated_at) "
                            "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (uid) DO UPDATE SET "
                            "email = EXCLUDED.email, root_domain = EXCLUDED.root_domain, tier = EXCLUDED.tier, "
                            "home_lab_id = EXCLUDED.home_lab_id, home_page = EXCLUDED.home_page, "
                            "updated_at = EXCLUDED.updated_at",
                            {user_id, record.Email, record.RootDomain, record.Tier, home_lab, record.HomePage,
                             backend::Param(std::chrono::floor<std::chrono::microseconds>(record.UpdatedAt))});
    if (!upserted) return upserted.error();
    const auth::Tier was = auth::ParseTier(previous_tier), now = auth::ParseTier(record.Tier);
    if (!previous_tier.empty() && !record.Tier.empty() && now < was) {
      auto lowered = tx.Exec(ctx,
                             "UPDATE api_tokens SET tier = $2 WHERE user_id = $1 AND revoked_at IS NULL AND " +
                                 std::string(kTokenRank) + " > $3",
                             {user_id, now.String(), now.value()});
      if (!lowered) return lowered.error();
    }
    return tx.Commit(ctx);
  }

  Result<std::vector<users::UserRecord>> list(const Context& ctx, std::string_view where,
                                              const std::vector<backend::Param>& params, const std::string& what) {
    Deadline deadline(ctx);
    auto rows = db_->Query(deadline.ctx(), std::string(kSelectUsers) + std::string(where), params);
    if (!rows) return Fail(printfmt::Errorf("user store: listing %s: %w", what, rows.error()));
    std::vector<users::UserRecord> records;
    records.reserve(rows->size());
    for (const backend::Row& row : *rows) {
      Result<users::UserRecord> record = scanUser(row);
      if (!record) return Fail(printfmt::Errorf("user store: decoding user in %s: %w", what, record.error()));
      records.push_back(std::move(*record));
    }
    return records;
  }

  std::shared_ptr<backend::Database> db_;
};

}  // namespace

std::shared_ptr<users::Store> NewUserStore(std::shared_ptr<backend::Database> db) {
  return std::make_shared<UserStore>(std::move(db));
}

}  // namespace ot::stores
