// The user record store against the server.
#include "data/pg/stores/users.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/printfmt/printfmt.h"
#include "base/testing/status_matchers.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/tokens.h"

namespace ot::stores {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every test starts from its own database holding one lab, home-lab. The user store, the token
// store and the raw SQL all go through the same db_, so a test can write through one and check the
// effect through another.
class UserStore : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    auto db =
        backend::Database::OpenWithDial(Context::Background(), pgtest::Shared().FreshDatabase(), "local", options);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null db_ or
    // null stores.
    ASSERT_THAT(db, IsOk());
    db_ = *db;
    users_ = NewUserStore(db_);
    tokens_ = NewTokenStore(db_);
    // This row is what lets a record name home-lab. The workbench insert further down also selects
    // its lab id from here and would insert nothing without it.
    ASSERT_THAT(db_->Exec(ctx_, "INSERT INTO labs (slug) VALUES ('home-lab')"), IsOk());
  }

  // HomeLab and HomePage stay at their defaults, so a test that needs them sets them on the
  // returned record.
  users::UserRecord Record(std::string uid, std::string tier) {
    users::UserRecord r;
    r.UID = std::move(uid);
    r.Email = "ada@example.org";
    r.RootDomain = "example.org";
    r.Tier = std::move(tier);
    // A fixed time keeps the whole-record comparisons repeatable. The 7 microseconds make them
    // fail if the store rounds to milliseconds or seconds.
    r.UpdatedAt = auth::Time{} + std::chrono::hours(500000) + std::chrono::microseconds(7);
    return r;
  }

  const Context ctx_ = Context::Background();
  std::shared_ptr<backend::Database> db_;
  std::shared_ptr<users::Store> users_;
  std::shared_ptr<auth::TokenStore> tokens_;
};

TEST_F(UserStore, PutGetAndList) {
  // An absent user is a successful call holding an empty optional, not an error.
  auto missing = users_->Get(ctx_, "u-1");
  ASSERT_THAT(missing, IsOk());
  EXPECT_FALSE(missing->has_value());

  // The UID in the record differs from the id argument on purpose, to show which of the two the
  // store keeps.
  users::UserRecord record = Record("someone-else", "pro");
  record.HomeLab = "home-lab";
  record.HomePage = "/labs/home-lab";
  ASSERT_THAT(users_->Put(ctx_, "u-1", record), IsOk());
  auto got = users_->Get(ctx_, "u-1");
  ASSERT_THAT(got, IsOk());
  ASSERT_TRUE(got->has_value());
  record.UID = "u-1";  // written under the id argument
  EXPECT_EQ(**got, record);

  // A second put replaces every field; an empty home lab writes none.
  users::UserRecord other = Record("u-1", "free");
  other.Email = "ada@other.org";
  other.RootDomain = "other.org";
  ASSERT_THAT(users_->Put(ctx_, "u-1", other), IsOk());
  EXPECT_EQ(**users_->Get(ctx_, "u-1"), other);
  ASSERT_THAT(users_->Put(ctx_, "u-2", Record("u-2", "admin")), IsOk());

  auto all = users_->List(ctx_);
  ASSERT_THAT(all, IsOk());
  // Two puts under u-1 made one row, so adding u-2 gives 2 and not 3.
  EXPECT_EQ(all->size(), 2u);
  auto admins = users_->ListByTier(ctx_, "admin");
  ASSERT_THAT(admins, IsOk());
  ASSERT_EQ(admins->size(), 1u);
  EXPECT_EQ((*admins)[0].UID, "u-2");
  // Only the second write of u-1 carries other.org, while u-2 still has example.org, so one match
  // shows the filter reads the replaced value.
  auto members = users_->ListByRootDomain(ctx_, "other.org");
  ASSERT_THAT(members, IsOk());
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].UID, "u-1");
}

TEST_F(UserStore, RefusalsAndTheirTexts) {
  // Get, Put and Delete must refuse the same ids with the same text. Using %q leaves the quoting
  // of the empty and backslash ids to the formatter.
  for (const char* id : {"", ".", "..", "a/b", "a\\b"}) {
    SCOPED_TRACE(id);
    const std::string want = printfmt::Sprintf("user store: invalid user id %q", id);
    EXPECT_THAT(users_->Get(ctx_, id), StatusIs(want));
    EXPECT_THAT(users_->Put(ctx_, id, Record(id, "free")), StatusIs(want));
    EXPECT_THAT(users_->Delete(ctx_, id), StatusIs(want));
  }
  users::UserRecord record = Record("u-1", "free");
  record.HomeLab = "no-such-lab";
  // A well-formed slug with no lab row is "unknown", while one that is not a slug at all is
  // "invalid" and has its own text.
  EXPECT_THAT(users_->Put(ctx_, "u-1", record), StatusIs("user store: unknown home lab \"no-such-lab\""));
  record.HomeLab = "Home Lab";
  EXPECT_THAT(users_->Put(ctx_, "u-1", record), StatusIs("user store: invalid home lab \"Home Lab\""));
  EXPECT_FALSE(users_->Get(ctx_, "u-1")->has_value());

  // Deleting a user who was never stored succeeds, so a caller may repeat a delete.
  EXPECT_THAT(users_->Delete(ctx_, "u-never"), IsOk());
}

TEST_F(UserStore, ADeleteTakesTheUsersTokensAndWorkbenchOrNothing) {
  ASSERT_THAT(users_->Put(ctx_, "u-owner", Record("u-owner", "free")), IsOk());
  ASSERT_THAT(users_->Put(ctx_, "u-other", Record("u-other", "free")), IsOk());
  ASSERT_THAT(db_->Exec(ctx_,
                        "INSERT INTO workbenches (lab_id, slug, kind, owner_user_id) "
                        "SELECT id, 'owner', 'personal', 'u-owner' FROM labs WHERE slug = 'home-lab'"),
              IsOk());
  // The scenario hangs under the owner's workbench, so the delete has to reach two levels below
  // the user.
  ASSERT_THAT(db_->Exec(ctx_,
                        "INSERT INTO scenarios (workbench_id, slug) "
                        "SELECT id, 'herd' FROM workbenches WHERE owner_user_id = 'u-owner'"),
              IsOk());
  auto live = auth::CreateToken(ctx_, tokens_.get(), "u-owner", "", "free", "cli");
  auto revoked = auth::CreateToken(ctx_, tokens_.get(), "u-owner", "", "free", "old");
  auto other = auth::CreateToken(ctx_, tokens_.get(), "u-other", "", "free", "cli");
  ASSERT_TRUE(live.ok() && revoked.ok() && other.ok());
  ASSERT_THAT(db_->Exec(ctx_, "UPDATE api_tokens SET revoked_at = now() WHERE label = 'old'"), IsOk());
  // A failed query yields -1, which no count can equal, so it cannot pass for an empty result.
  // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
  // returns one.
  const auto count = [&](std::string_view sql) {
    auto row = db_->QueryRow(ctx_, std::string(sql));
    EXPECT_TRUE(row.ok()) << sql;
    return row.ok() ? row->Int64(0).value_or(-1) : -1;
  };
  // The sum is 0 only when all four counts are 0. Scenarios need no owner filter, as the single
  // one belongs to u-owner's workbench.
  const std::string rows =
      "SELECT (SELECT count(*) FROM users WHERE uid = 'u-owner') + "
      "(SELECT count(*) FROM api_tokens WHERE user_id = 'u-owner') + "
      "(SELECT count(*) FROM workbenches WHERE owner_user_id = 'u-owner') + (SELECT count(*) FROM scenarios)";

  // A refusal at the last step leaves every row.
  ASSERT_THAT(db_->Exec(ctx_,
                        "CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
                        "$$ BEGIN RAISE EXCEPTION 'deletes refused by the test'; END $$"),
              IsOk());
  ASSERT_THAT(db_->Exec(ctx_,
                        "CREATE TRIGGER refuse_delete BEFORE DELETE ON users FOR EACH ROW "
                        "EXECUTE FUNCTION refuse_delete()"),
              IsOk());
  EXPECT_THAT(users_->Delete(ctx_, "u-owner"), StatusIs(AllOf(StartsWith("user store: deleting user u-owner: "),
                                                               HasSubstr("deletes refused by the test"))));
  // One user, two tokens (the revoked one included), one workbench and one scenario make 5, the
  // same as before the refused delete.
  EXPECT_EQ(count(rows), 1 + 2 + 1 + 1);
  EXPECT_THAT(auth::VerifyToken(ctx_, tokens_.get(), *live), IsOk());

  ASSERT_THAT(db_->Exec(ctx_, "DROP TRIGGER refuse_delete ON users"), IsOk());
  ASSERT_THAT(users_->Delete(ctx_, "u-owner"), IsOk());
  EXPECT_EQ(count(rows), 0);
  EXPECT_THAT(auth::VerifyToken(ctx_, tokens_.get(), *other), IsOk()) << "another user's token stays";
  EXPECT_TRUE(users_->Get(ctx_, "u-other")->has_value());
}

TEST_F(UserStore, ADemotionLowersTheUsersTokens) {
  ASSERT_THAT(users_->Put(ctx_, "u-admin", Record("u-admin", "admin")), IsOk());
  ASSERT_THAT(users_->Put(ctx_, "u-bot", Record("u-bot", "free")), IsOk());
  auto admin_token = auth::CreateToken(ctx_, tokens_.get(), "u-admin", "", "admin", "ops");
  auto pro_token = auth::CreateToken(ctx_, tokens_.get(), "u-admin", "", "pro", "reports");
  auto free_token = auth::CreateToken(ctx_, tokens_.get(), "u-admin", "", "free", "scripts");
  // CreateToken accepts a tier above the user's own, here admin for a free user.
  auto bot_token = auth::CreateToken(ctx_, tokens_.get(), "u-bot", "", "admin", "deliberately above");
  ASSERT_TRUE(admin_token.ok() && pro_token.ok() && free_token.ok() && bot_token.ok());

  // A record write that keeps or raises the tier changes no token.
  ASSERT_THAT(users_->Put(ctx_, "u-bot", Record("u-bot", "pro")), IsOk());
  // The token is still above the user's new pro tier, yet it stays admin: tokens are lowered when
  // the tier falls, not capped on every write.
  EXPECT_EQ(auth::VerifyToken(ctx_, tokens_.get(), *bot_token)->Tier, auth::TierAdmin);

  // Going from admin to pro caps each token at pro: admin becomes pro, while pro and free stay as
  // they are.
  ASSERT_THAT(users_->Put(ctx_, "u-admin", Record("u-admin", "pro")), IsOk());
  EXPECT_EQ(auth::VerifyToken(ctx_, tokens_.get(), *admin_token)->Tier, auth::TierPro);
  EXPECT_EQ(auth::VerifyToken(ctx_, tokens_.get(), *pro_token)->Tier, auth::TierPro);
  EXPECT_EQ(auth::VerifyToken(ctx_, tokens_.get(), *free_token)->Tier, auth::TierFree);
  auto listed = tokens_->List(ctx_, "u-admin");
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 3u);
  // The listing must agree with what VerifyToken reported, and the comparison relies on tiers
  // being ordered.
  for (const auth::TokenMeta& meta : *listed) EXPECT_LE(meta.Tier, auth::TierPro) << meta.Label;

  // A promotion afterwards does not raise the lowered token.
  ASSERT_THAT(users_->Put(ctx_, "u-admin", Record("u-admin", "admin")), IsOk());
  EXPECT_EQ(auth::VerifyToken(ctx_, tokens_.get(), *admin_token)->Tier, auth::TierPro);
}

}  // namespace
}  // namespace ot::stores
