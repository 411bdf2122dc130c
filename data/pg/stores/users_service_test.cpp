// The users service over the real user store, with the identity platform and the clock faked.
#include "platform/auth/users/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/status_matchers.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/tokens.h"
#include "data/pg/stores/users.h"
#include "platform/auth/resolver.h"

namespace ot::users {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

const auth::Time kStart = auth::Time{} + std::chrono::hours(500000);

// A durable key store that records how many reads run at once.
class CountingKeys final : public secrets::Store {
 public:
  Status Delete(const Context&, const secrets::Owner& owner) override {
    std::lock_guard lock(mutex_);
    items_.erase(owner.Path());
    return {};
  }
  Result<secrets::APIKey> Get(const Context&, const secrets::Owner& owner) override {
    const int now = ++running_;
    for (int seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running_;
    std::lock_guard lock(mutex_);
    if (owner.ID == failing_) return Fail("keychain: locked");
    auto it = items_.find(owner.Path());
    return it == items_.end() ? secrets::APIKey() : it->second;
  }
  Status Set(const Context&, const secrets::Owner& owner, const secrets::APIKey& key) override {
    std::lock_guard lock(mutex_);
    items_[owner.Path()] = key;
    return {};
  }
  int Most() const { return most_; }
  void FailFor(std::string id) { failing_ = std::move(id); }

 private:
  std::mutex mutex_;
  std::map<std::string, secrets::APIKey> items_;
  std::atomic<int> running_{0}, most_{0};
  std::string failing_;
};

class IdentitiesFake final : public IdentityProvider {
 public:
  Result<std::string> CreateIdentity(const Context&, std::string_view email, std::string_view password) override {
    for (const Identity& i : accounts_) {
      if (i.Email == email) return Fail("identity: email already exists");
    }
    Identity identity{"acct-" + std::to_string(accounts_.size() + 1), std::string(email), true, false, kStart, {}};
    accounts_.push_back(identity);
    passwords_[identity.UID] = std::string(password);
    return identity.UID;
  }
  Status DeleteIdentity(const Context&, std::string_view user_id) override {
    deleted_.push_back(std::string(user_id));
    return {};
  }
  Result<std::string> GeneratePasswordResetLink(const Context&, std::string_view email) override {
    return "https://id.example/reset?for=" + std::string(email);
  }
  Result<Identity> GetIdentity(const Context&, std::string_view user_id) override {
    for (const Identity& i : accounts_) {
      if (i.UID == user_id) return i;
    }
    return Fail(Error::Wrap(Error::From(ErrUserNotFound), "identity platform"));
  }
  Result<Identity> GetIdentityByEmail(const Context&, std::string_view email) override {
    for (const Identity& i : accounts_) {
      if (i.Email == email) return i;
    }
    return Fail("identity: no such email");
  }
  Result<std::vector<Identity>> ListIdentities(const Context&) override {
    ++lists_;
    return accounts_;
  }
  Status SetPassword(const Context&, std::string_view user_id, std::string_view password) override {
    passwords_[std::string(user_id)] = std::string(password);
    return {};
  }

  std::vector<Identity> accounts_;
  std::map<std::string, std::string> passwords_;
  std::vector<std::string> deleted_;
  int lists_ = 0;
};

class ClaimsFake final : public auth::ClaimsSetter {
 public:
  Status SetCustomUserClaims(const Context&, std::string_view user_id,
                             const std::map<std::string, auth::ClaimValue>& claims) override {
    set_[std::string(user_id)] = claims;
    return {};
  }
  std::map<std::string, std::map<std::string, auth::ClaimValue>> set_;
};

// Session cookies of the platform: records whose sessions it was asked to revoke.
class SessionsFake final : public auth::SessionCookies {
 public:
  Status RevokeSessions(const Context&, std::string_view user_id) override {
    std::lock_guard lock(mutex_);
    revoked_.push_back(std::string(user_id));
    return {};
  }
  Result<std::string> SessionCookie(const Context&, std::string_view, std::chrono::seconds) override {
    return Fail("not used");
  }
  Result<auth::IDTokenClaims> VerifySessionCookie(const Context&, std::string_view) override {
    return Fail("not used");
  }
  std::vector<std::string> Revoked() {
    std::lock_guard lock(mutex_);
    return revoked_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> revoked_;
};

class UsersService : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    auto db =
        backend::Database::OpenWithDial(Context::Background(), pgtest::Shared().FreshDatabase(), "local", options);
    ASSERT_THAT(db, IsOk());
    db_ = *db;
    store_ = stores::NewUserStore(db_);
    tokens_ = stores::NewTokenStore(db_);
    keys_ = std::make_shared<CountingKeys>();
    secrets_ = *secrets::NewMemoryStore(secrets::LoadOnNeed{keys_});
    ServiceOptions service_options;
    service_options.clock = [this] { return now_.load(); };
    service_options.logger = &logger_;
    service_options.tokens = tokens_;
    desktop_ = std::make_unique<Service>(store_, secrets_, nullptr, nullptr, service_options);
    hosted_ = std::make_unique<Service>(store_, secrets_, claims_, identities_, service_options);
  }

  const Context ctx_ = Context::Background();
  std::atomic<auth::Time> now_{kStart};
  std::vector<std::string> log_lines_;
  std::mutex log_mutex_;
  log::Logger logger_{[this](std::string_view line) {
    std::lock_guard lock(log_mutex_);
    log_lines_.emplace_back(line);
  }};
  std::shared_ptr<backend::Database> db_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<auth::TokenStore> tokens_;
  std::shared_ptr<CountingKeys> keys_;
  std::shared_ptr<secrets::MemoryStore> secrets_;
  std::shared_ptr<ClaimsFake> claims_ = std::make_shared<ClaimsFake>();
  std::shared_ptr<IdentitiesFake> identities_ = std::make_shared<IdentitiesFake>();
  std::unique_ptr<Service> desktop_, hosted_;
  const auth::Principal admin_ = auth::NewPrincipal("u-admin", auth::TierAdmin, "root@ops.example");
  const auth::Principal ada_ = auth::NewPrincipal("u-ada", auth::TierFree, "Ada@Acme.co.uk");
};

TEST_F(UsersService, SettingsAndHints) {
  EXPECT_THAT(desktop_->UpdateSettings(auth::AnonymousPrincipal(), {}), StatusIs("authentication required"));
  EXPECT_THAT(desktop_->GetUserSettings(".."), StatusIs("invalid user id \"..\""));
  EXPECT_THAT(desktop_->UpdateSettings(auth::NewPrincipal("a/b", auth::TierFree, ""), {}),
              StatusIs("invalid user id \"a/b\""));

  // An empty patch still writes the record, from the principal.
  auto empty = desktop_->UpdateSettings(ada_, {});
  ASSERT_THAT(empty, IsOk());
  auto record = store_->Get(ctx_, "u-ada");
  ASSERT_TRUE(record.ok() && record->has_value());
  EXPECT_EQ((*record)->Email, "ada@acme.co.uk");
  EXPECT_EQ((*record)->RootDomain, "acme.co.uk");
  EXPECT_EQ((*record)->UpdatedAt, kStart);

  ASSERT_THAT(secrets_->SetEnvironment({"user", "u-ada", secrets::CredentialGemini}, secrets::APIKey("env-gem")),
              IsOk());
  UserSettingsPatch patch;
  patch.AnthropicAPIKey = "sk-ant-12chr";  // 12 characters
  patch.OpenAIAPIKey = "  sk-8chr  ";      // trimmed to 8
  patch.PreferredProvider = "gemini";
  patch.HomePage = "  /labs/acme  ";
  now_ = kStart + std::chrono::seconds(5);
  auto settings = desktop_->UpdateSettings(ada_, patch);
  ASSERT_THAT(settings, IsOk());
  EXPECT_EQ(settings->ProviderKeys.at("anthropic"), (KeyHint{true, "\u20262chr", false}));
  EXPECT_EQ(settings->ProviderKeys.at("openai"), (KeyHint{true, "\u2026", false}));
  EXPECT_EQ(settings->ProviderKeys.at("gemini"), (KeyHint{false, "", true}));
  EXPECT_EQ(settings->PreferredProvider, "gemini");
  EXPECT_EQ(settings->HomePage, "/labs/acme");
  EXPECT_EQ(settings->UpdatedAt, kStart + std::chrono::seconds(5));
  auto reread = desktop_->GetUserSettings("u-ada");
  ASSERT_THAT(reread, IsOk());
  EXPECT_EQ(reread->ProviderKeys, settings->ProviderKeys);
  EXPECT_EQ(reread->HomePage, "/labs/acme");

  // An unverified e-mail keeps its text but grants no root domain.
  auto unverified = auth::NewPrincipal("u-x", auth::TierFree, "x@victim.com", /*email_verified=*/false);
  ASSERT_THAT(desktop_->UpdateSettings(unverified, {}), IsOk());
  EXPECT_EQ((*store_->Get(ctx_, "u-x"))->Email, "x@victim.com");
  EXPECT_EQ((*store_->Get(ctx_, "u-x"))->RootDomain, "");

  UserSettingsPatch bad;
  bad.PreferredProvider = "openai-typo";
  auto refused = desktop_->UpdateSettings(ada_, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), secrets::ErrInvalidPreference));
}

TEST_F(UsersService, TiersAndCallers) {
  const auth::Principal free = auth::NewPrincipal("u-free", auth::TierFree, "f@example.org");
  EXPECT_THAT(desktop_->ListUsers(ctx_, free), StatusIs("insufficient tier"));
  EXPECT_THAT(desktop_->SetUserTier(ctx_, free, "u-ada", "pro"), StatusIs("insufficient tier"));
  EXPECT_THAT(desktop_->SetUserTier(ctx_, admin_, "u-ada", "pro"), StatusIs("claims setter not configured"));
  EXPECT_FALSE(store_->Get(ctx_, "u-ada")->has_value()) << "no record without a claims setter";

  ASSERT_THAT(hosted_->SetUserTier(ctx_, admin_, "u-ada", "Pro"), IsOk());
  EXPECT_EQ(claims_->set_["u-ada"].at("tier"), "anonymous");
  EXPECT_EQ((*store_->Get(ctx_, "u-ada"))->Tier, "anonymous");

  // A demoted admin's token resolves at the new tier; a bot token of a user never demoted keeps admin.
  ASSERT_THAT(hosted_->SetUserTier(ctx_, admin_, "u-boss", "admin"), IsOk());
  ASSERT_THAT(hosted_->SetUserTier(ctx_, admin_, "u-bot", "free"), IsOk());
  auto boss = auth::CreateToken(ctx_, tokens_.get(), "u-boss", "boss@example.org", "admin", "ops");
  auto bot = auth::CreateToken(ctx_, tokens_.get(), "u-bot", "", "admin", "bot");
  ASSERT_TRUE(boss.ok() && bot.ok());
  ASSERT_THAT(hosted_->SetUserTier(ctx_, admin_, "u-boss", "pro"), IsOk());
  auto resolver = auth::NewResolver({auth::WithTokenVerifier(tokens_)});
  EXPECT_EQ(resolver->Resolve(ctx_, auth::BearerCredential(*boss)).principal.Tier(), auth::TierPro);
  EXPECT_EQ(resolver->Resolve(ctx_, auth::BearerCredential(*bot)).principal.Tier(), auth::TierAdmin);
  auto admins = hosted_->AdminUsers(ctx_, admin_);
  ASSERT_THAT(admins, IsOk());
  EXPECT_TRUE(admins->empty());
}

TEST_F(UsersService, AccountsWithoutAnIdentityProvider) {
  auto approved = desktop_->IsDomainApproved(ctx_, "anything.example");
  ASSERT_THAT(approved, IsOk());
  EXPECT_TRUE(*approved);
  EXPECT_THAT(desktop_->CreateUser(ctx_, admin_, "n@example.org", "pw", "free"),
              StatusIs("identity provider not configured"));
  EXPECT_THAT(desktop_->PasswordResetLink(ctx_, admin_, "u-1"), StatusIs("identity provider not configured"));
  EXPECT_THAT(desktop_->GetUser(ctx_, admin_, "u-none"), StatusIs("user not found: u-none"));

  ASSERT_THAT(desktop_->UpdateSettings(ada_, {}), IsOk());
  auto token = auth::CreateToken(ctx_, tokens_.get(), "u-ada", "", "free", "cli");
  ASSERT_THAT(token, IsOk());
  // The token row goes with the record.
  ASSERT_THAT(desktop_->DeleteUser(ctx_, admin_, "u-ada"), IsOk());
  EXPECT_FALSE(auth::VerifyToken(ctx_, tokens_.get(), *token).ok());
  EXPECT_FALSE(store_->Get(ctx_, "u-ada")->has_value());
  ASSERT_THAT(desktop_->UpdateSettings(auth::NewPrincipal("u-gone", auth::TierFree, ""), {}), IsOk());
  ASSERT_THAT(desktop_->DeleteUser(ctx_, admin_, "u-gone"), IsOk());
  EXPECT_FALSE(store_->Get(ctx_, "u-gone")->has_value());
}

TEST_F(UsersService, ADeleteTheDatabaseRefusesLeavesNoWayIn) {
  auto sessions = std::make_shared<SessionsFake>();
  auto revocations = stores::NewSessionRevocationStore(db_);
  auth::SetSessionRevocations(revocations);
  auth::Configure({auth::WithSessionCookies(sessions)});
  auth::ConfigureFromEnv([](std::string_view) { return std::string(); });

  ASSERT_THAT(db_->Exec(ctx_, "INSERT INTO labs (slug) VALUES ('acme')"), IsOk());
  ASSERT_THAT(desktop_->UpdateSettings(ada_, {}), IsOk());
  ASSERT_THAT(db_->Exec(ctx_,
                        "CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
                        "$$ BEGIN RAISE EXCEPTION 'deletes refused by the test'; END $$"),
              IsOk());
  ASSERT_THAT(db_->Exec(ctx_,
                        "CREATE TRIGGER refuse_delete BEFORE DELETE ON users FOR EACH ROW "
                        "EXECUTE FUNCTION refuse_delete()"),
              IsOk());
  EXPECT_THAT(desktop_->DeleteUser(ctx_, admin_, "u-ada"),
              StatusIs(::testing::AllOf(::testing::StartsWith("user store: deleting user u-ada: "),
                                        HasSubstr("deletes refused by the test"))));
  EXPECT_EQ(sessions->Revoked(), std::vector<std::string>{"u-ada"});
  auto revoked_at = revocations->RevokedAt(ctx_, "u-ada");
  ASSERT_THAT(revoked_at, IsOk());
  EXPECT_NE(*revoked_at, auth::Time{});
  EXPECT_TRUE(store_->Get(ctx_, "u-ada")->has_value()) << "the record stays when the database refuses";

  auth::ResetDefaultResolver();
  auth::Configure({});
  auth::SetSessionRevocations(nullptr);
}

TEST_F(UsersService, ApprovedDomainsAreCachedFiveMinutes) {
  identities_->accounts_ = {{"a1", "DEMO@Acme.Example", true, false, {}, {}},
                            {"a2", "demo@", true, false, {}, {}},
                            {"a3", "demo@unverified.example", false, false, {}, {}},
                            {"a4", "someone@other.example", true, false, {}, {}}};
  struct Case {
    const char* domain;
    bool approved;
  };
  for (const Case& c : {Case{"ACME.EXAMPLE", true}, Case{"acme.example", true}, Case{"", false},
                        Case{"unverified.example", false}, Case{"other.example", false}}) {
    auto got = hosted_->IsDomainApproved(ctx_, c.domain);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.approved) << c.domain;
  }
  EXPECT_EQ(identities_->lists_, 1);
  now_ = kStart + std::chrono::minutes(5) - std::chrono::nanoseconds(1);
  (void)hosted_->IsDomainApproved(ctx_, "acme.example");
  EXPECT_EQ(identities_->lists_, 1);
  now_ = kStart + std::chrono::minutes(5);
  (void)hosted_->IsDomainApproved(ctx_, "acme.example");
  EXPECT_EQ(identities_->lists_, 2);
}

TEST_F(UsersService, CreateAdoptAndLookUp) {
  auto created = hosted_->CreateUser(ctx_, admin_, "new@acme.co.uk", "pw-1", "");
  ASSERT_THAT(created, IsOk());
  auto record = store_->Get(ctx_, *created);
  ASSERT_TRUE(record.ok() && record->has_value());
  EXPECT_EQ((*record)->Tier, "anonymous");
  EXPECT_EQ((*record)->RootDomain, "acme.co.uk");
  EXPECT_TRUE(claims_->set_.empty()) << "an empty tier sets no claim";

  // An account without a record is adopted, with the new password.
  identities_->accounts_.push_back({"acct-old", "old@example.org", true, false, kStart, {}});
  auto adopted = hosted_->CreateUser(ctx_, admin_, "old@example.org", "pw-2", "pro");
  ASSERT_THAT(adopted, IsOk());
  EXPECT_EQ(*adopted, "acct-old");
  EXPECT_EQ(identities_->passwords_["acct-old"], "pw-2");
  EXPECT_EQ(claims_->set_["acct-old"].at("tier"), "pro");
  auto duplicate = hosted_->CreateUser(ctx_, admin_, "old@example.org", "pw-3", "pro");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_TRUE(Is(duplicate.error(), ErrDuplicate));
  EXPECT_EQ(duplicate.error().message(), "user already exists: old@example.org");

  auto link = hosted_->PasswordResetLink(ctx_, admin_, "acct-old");
  ASSERT_THAT(link, IsOk());
  EXPECT_EQ(link->first, "old@example.org");
  EXPECT_THAT(hosted_->PasswordResetLink(ctx_, admin_, "nobody"), StatusIs("identity platform: user not found"));
  EXPECT_THAT(hosted_->GetUser(ctx_, admin_, "nobody"), StatusIs("user not found: nobody"));
  auto view = hosted_->GetUser(ctx_, admin_, "acct-old");
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->Tier, "pro");
  EXPECT_TRUE(view->EmailVerified);

  ASSERT_THAT(hosted_->DeleteUser(ctx_, admin_, "acct-old"), IsOk());
  EXPECT_EQ(identities_->deleted_, std::vector<std::string>{"acct-old"});
}

TEST_F(UsersService, MembersAndTheUserList) {
  for (const char* email : {"zed@acme.example", "amy@acme.example", "max@acme.example"}) {
    ASSERT_THAT(desktop_->UpdateSettings(auth::NewPrincipal(std::string("u-") + email[0], auth::TierFree, email), {}),
                IsOk());
  }
  auto members = desktop_->ListUsersForDomain(ctx_, "acme.example");
  ASSERT_THAT(members, IsOk());
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].Email, "amy@acme.example");
  EXPECT_EQ((*members)[2].Email, "zed@acme.example");

  for (int i = 0; i < 30; ++i) {
    ASSERT_THAT(store_->Put(ctx_, "bulk-" + std::to_string(i), UserRecord{}), IsOk());
  }
  keys_->FailFor("bulk-7");
  auto views = desktop_->ListUsers(ctx_, admin_);
  ASSERT_THAT(views, IsOk());
  EXPECT_EQ(views->size(), 33u);
  EXPECT_LE(keys_->Most(), kKeyReadsAtOnce);
  EXPECT_GT(keys_->Most(), 1) << "the reads ran one at a time";
  int failed = 0;
  for (const UserView& v : *views) {
    if (!v.ProviderKeysError.empty()) {
      ++failed;
      EXPECT_EQ(v.UID, "bulk-7");
      EXPECT_EQ(v.ProviderKeysError, "keychain: locked");
    }
  }
  EXPECT_EQ(failed, 1);
  ASSERT_EQ(log_lines_.size(), 1u);
  EXPECT_THAT(log_lines_[0], HasSubstr("ERROR listing users: reading provider keys uid=bulk-7"));
}

}  // namespace
}  // namespace ot::users
