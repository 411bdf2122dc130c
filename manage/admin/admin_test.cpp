/*
 * Runs Admin against a users::Service built on two in-memory fakes, so caller checks, id checks
 * and writes are tested together through the calls an administrator makes. The fixture keeps a
 * handle on the same Records store it gives to the service, and the tests read rows and the put
 * counter back from it to tell a refused update from a written one. Identities knows one account,
 * which starts without a stored record, and that gap is what the create-on-update test relies on.
 */
#include "manage/admin/admin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/testing/status_matchers.h"

namespace ot::admin {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// User records in memory; a home lab must be one of the known slugs, as the real store demands.
class Records final : public users::Store {
 public:
  // Erasing a uid that is absent succeeds too, so deleting twice is no error in this fake.
  Status Delete(const Context&, std::string_view uid) override {
    records.erase(std::string(uid));
    return {};
  }
  // A missing record is a successful result holding an empty optional, which keeps "no record"
  // apart from a store failure.
  Result<std::optional<users::UserRecord>> Get(const Context&, std::string_view uid) override {
    auto it = records.find(std::string(uid));
    if (it == records.end()) return std::optional<users::UserRecord>{};
    return std::optional<users::UserRecord>(it->second);
  }
  Result<std::vector<users::UserRecord>> List(const Context&) override {
    std::vector<users::UserRecord> out;
    for (const auto& [_, r] : records) out.push_back(r);
    return out;
  }
  // Both filters are ignored and the full list comes back, so this fake cannot show whether a
  // caller passed the right domain or tier.
  Result<std::vector<users::UserRecord>> ListByRootDomain(const Context& ctx, std::string_view) override { return List(ctx); }
  Result<std::vector<users::UserRecord>> ListByTier(const Context& ctx, std::string_view) override { return List(ctx); }
  Status Put(const Context&, std::string_view uid, const users::UserRecord& record) override {
    // The refusal comes before the counter and the map are touched, so puts counts accepted writes
    // only. An empty home lab passes; "nowhere" gives "unknown home lab: nowhere".
    if (!record.HomeLab.empty() && record.HomeLab != "acme") return Error::New("unknown home lab: " + record.HomeLab);
    ++puts;
    records[std::string(uid)] = record;
    return {};
  }
  std::map<std::string, users::UserRecord> records;
  int puts = 0;
};

class Identities final : public users::IdentityProvider {
 public:
  Result<std::string> CreateIdentity(const Context&, std::string_view, std::string_view) override {
    return Fail(Error::New("not here"));
  }
  Status DeleteIdentity(const Context&, std::string_view) override { return {}; }
  Result<std::string> GeneratePasswordResetLink(const Context&, std::string_view) override { return std::string("x"); }
  Result<users::Identity> GetIdentity(const Context&, std::string_view uid) override {
    // Other uids fail with the shared sentinel, which lets a test compare the error by kind and
    // not only by text.
    if (uid != "u-ident") return Fail(Error::From(users::ErrUserNotFound));
    users::Identity id;
    id.UID = "u-ident";
    id.Email = "grace@sub.acme.com";
    id.EmailVerified = true;
    return id;
  }
  Result<users::Identity> GetIdentityByEmail(const Context&, std::string_view) override {
    return Fail(Error::From(users::ErrUserNotFound));
  }
  Result<std::vector<users::Identity>> ListIdentities(const Context&) override { return std::vector<users::Identity>{}; }
  Status SetPassword(const Context&, std::string_view, std::string_view) override { return {}; }
};

users::UserRecord Record(std::string uid, std::string tier, std::string home_lab = "") {
  users::UserRecord r;
  r.UID = std::move(uid);
  r.Tier = std::move(tier);
  r.HomeLab = std::move(home_lab);
  return r;
}

class AdminTest : public ::testing::Test {
 protected:
  AdminTest() {
    records_ = std::make_shared<Records>();
    // The store is shared, not copied: a row the service writes can be seen through records_ at
    // once.
    auto service = std::make_shared<users::Service>(records_, nullptr, nullptr, std::make_shared<Identities>());
    admin_ = std::make_unique<Admin>(service);
  }
  static models::Actor Administrator() { return models::NewActor(auth::AdminPrincipal("root@ops.example")); }

  Context ctx_ = Context::Background();
  std::shared_ptr<Records> records_;
  std::unique_ptr<Admin> admin_;
};

TEST_F(AdminTest, UpdateUserChecksTheCallerAndTheId) {
  struct Case {
    const char* name;
    models::Actor actor;
    const char* uid;
    const char* error;
  };
  // The anonymous and below-admin cases ask for u-1, which has neither record nor identity. They
  // must still report the caller's problem and not a missing user, so the caller is checked before
  // the lookup shows in the answer.
  for (const Case& c : {Case{"empty_uid_admin", Administrator(), "", "uid is required"},
                        Case{"anonymous", models::NewActor(auth::AnonymousPrincipal()), "u-1", "authentication required"},
                        Case{"below_admin", models::NewActor(auth::NewPrincipal("u-2", auth::TierPro, "a@b.com")), "u-1",
                             "insufficient tier"},
                        Case{"nobody", Administrator(), "u-nobody", "user not found: u-nobody"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(admin_->UpdateUser(ctx_, c.actor, c.uid, Record("", "pro")), StatusIs(c.error));
  }
  // The loop compares texts only; this call checks that the error still matches the sentinel after
  // the uid was added to its message.
  Status missing = admin_->UpdateUser(ctx_, Administrator(), "u-nobody", Record("", ""));
  EXPECT_TRUE(Is(missing.error(), users::ErrUserNotFound));
  // Covers the refused calls of the loop as well, since they all share this fixture's store.
  EXPECT_EQ(records_->puts, 0);
}

TEST_F(AdminTest, IdentityWithoutRecordGetsOneFromItsView) {
  users::UserRecord given = Record("u-ident", "pro", "acme");
  given.RootDomain = "acme.com";  // given: kept; the e-mail is left to the identity's view
  ASSERT_THAT(admin_->UpdateUser(ctx_, Administrator(), "u-ident", given), IsOk());
  // This refers to the row inside the map. The next update assigns to the same row, so the
  // reference would then show the new values; the later check looks the row up again.
  const users::UserRecord& written = records_->records.at("u-ident");
  EXPECT_EQ(written.Email, "grace@sub.acme.com");
  EXPECT_EQ(written.RootDomain, "acme.com");
  EXPECT_EQ(written.Tier, "pro");
  // The caller left the time unset, so a value other than the default shows that it was stamped on
  // the way to the store.
  EXPECT_NE(written.UpdatedAt, auth::Time{});

  // A stored record is replaced whole: what the caller leaves empty stays empty.
  ASSERT_THAT(admin_->UpdateUser(ctx_, Administrator(), "u-ident", Record("u-ident", "free")), IsOk());
  EXPECT_EQ(records_->records.at("u-ident").Email, "");
  // The store's own refusal must reach the caller with its text unchanged.
  EXPECT_THAT(admin_->UpdateUser(ctx_, Administrator(), "u-ident", Record("u-ident", "free", "nowhere")),
              StatusIs("unknown home lab: nowhere"));
}

TEST_F(AdminTest, ForwardersKeepTheServicesChecks) {
  // The uid used below belongs to an existing identity, so each refusal can only come from the
  // caller being anonymous.
  models::Actor anonymous = models::NewActor(auth::AnonymousPrincipal());
  EXPECT_THAT(admin_->ListUsers(ctx_, anonymous), StatusIs("authentication required"));
  EXPECT_THAT(admin_->GetUser(ctx_, anonymous, "u-ident"), StatusIs("authentication required"));
  EXPECT_THAT(admin_->DeleteUser(ctx_, anonymous, "u-ident"), StatusIs("authentication required"));
  EXPECT_THAT(admin_->PasswordResetLink(ctx_, anonymous, "u-ident"), StatusIs("authentication required"));
  // No record is stored in this test, so the view an administrator gets is made from the identity
  // alone.
  auto view = admin_->GetUser(ctx_, Administrator(), "u-ident");
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(view->Email, "grace@sub.acme.com");
}

}  // namespace
}  // namespace ot::admin
