#include <fstream>

#include "manage/laboratory/layout/layout.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {
namespace {

// The identity platform's session check: "cookie:<uid>:<tier>:<email>" verifies, "unavailable"
// cannot be checked, anything else is refused.
class SessionsStandIn : public auth::SessionCookies {
 public:
  Status RevokeSessions(const Context&, std::string_view) override { return {}; }
  Result<std::string> SessionCookie(const Context&, std::string_view id_token, std::chrono::seconds) override {
    return "cookie:" + std::string(id_token);
  }
  Result<auth::IDTokenClaims> VerifySessionCookie(const Context&, std::string_view cookie) override {
    if (cookie == "unavailable") return Fail(Error::Wrap(Error::From(auth::ErrUnavailable), "platform timeout"));
    if (!cookie.starts_with("cookie:")) return Fail(Error::New("session cookie: malformed"));
    std::vector<std::string> parts;
    std::string rest(cookie.substr(7));
    for (size_t at; (at = rest.find(':')) != std::string::npos; rest = rest.substr(at + 1)) {
      parts.push_back(rest.substr(0, at));
    }
    parts.push_back(rest);
    if (parts.size() != 3) return Fail(Error::New("session cookie: malformed"));
    return auth::IDTokenClaims{
        .UserID = parts[0], .Tier = parts[1], .Email = parts[2], .EmailVerified = true, .AuthTime = {}};
  }
};

class AuthenticateTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    auth::Configure({auth::WithSessionCookies(std::make_shared<SessionsStandIn>())});
    World();
    Started();
  }
  void TearDown() override {
    RegistryTest::TearDown();
    auth::Configure({});
  }
  std::string Token(std::string_view uid, std::string_view email, std::string_view tier) {
    auto made = auth::CreateToken(ctx, set.Tokens.get(), uid, email, tier, "test");
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.value_or("");
  }
  int64_t Count(std::string_view sql) {
    auto row = db_->QueryRow(ctx, sql);
    EXPECT_TRUE(row.ok()) << row.error().message();
    return row.ok() ? std::stoll(row->Text(0)) : -1;
  }
};

TEST_F(AuthenticateTest, AFreeUsersFirstRequestMakesTheirRowsAndTheSecondChangesNothing) {
  auth::Credential cookie = auth::SessionCookieCredential("cookie:u-bob:free:bob@acme.org");
  Authentication first = reg->AuthenticateCaller(ctx, cookie, std::nullopt);
  ASSERT_FALSE(first.Err) << first.Err->message();
  EXPECT_EQ(first.Principal.UserID(), "u-bob");
  auto user = set.Users->Get(ctx, "u-bob");
  ASSERT_TRUE(user.ok() && user->has_value());
  EXPECT_EQ((*user)->Email, "bob@acme.org");
  EXPECT_EQ((*user)->RootDomain, "acme.org");
  const std::string personal = "SELECT count(*) FROM workbenches WHERE owner_user_id = 'u-bob' AND kind = 'personal'";
  EXPECT_EQ(Count(personal), 1);
  const int64_t benches = Count("SELECT count(*) FROM workbenches");

  Authentication second = reg->AuthenticateCaller(ctx, cookie, std::nullopt);
  ASSERT_FALSE(second.Err);
  EXPECT_EQ(Count("SELECT count(*) FROM workbenches"), benches);
  EXPECT_EQ(*set.Users->Get(ctx, "u-bob").value(), **user);
  // Their home workbench is now the personal one.
  auto home = reg->CreateActor(ctx, models::ByToken{second.Principal}, access::HomeWorkbench{});
  ASSERT_TRUE(home.ok()) << home.error().message();
  EXPECT_EQ(home->Objects().Workbench->Workbench.Kind, models::WorkbenchPersonal);
}

TEST_F(AuthenticateTest, AdministratorsAndBadCredentialsTouchNoRows) {
  User("u-root");  // a token names a user row
  const int64_t users = Count("SELECT count(*) FROM users");
  const int64_t benches = Count("SELECT count(*) FROM workbenches");
  Authentication admin_token =
      reg->AuthenticateCaller(ctx, auth::BearerCredential(Token("u-root", "root@acme.org", "admin")), std::nullopt);
  ASSERT_FALSE(admin_token.Err);
  EXPECT_TRUE(admin_token.Principal.Admin());
  // Bad tokens and cookies are no error: the caller is anonymous.
  for (const auth::Credential& bad :
       {auth::BearerCredential("ot_" + std::string(64, '0')), auth::BearerCredential("garbage"),
        auth::SessionCookieCredential("cookie"), auth::BearerCredential("")}) {
    Authentication who = reg->AuthenticateCaller(ctx, bad, std::nullopt);
    EXPECT_FALSE(who.Err) << who.Err->message();
    EXPECT_TRUE(who.Principal.Anonymous());
    EXPECT_EQ(who.Principal.OwnerID(), "dev");
  }
  EXPECT_EQ(Count("SELECT count(*) FROM users"), users);
  EXPECT_EQ(Count("SELECT count(*) FROM workbenches"), benches);
}

TEST_F(AuthenticateTest, AnAnonymousVisitorOwnsTheirSessions) {
  auto visitor = auth::NewVisitor();
  ASSERT_TRUE(visitor.ok());
  Authentication who = reg->AuthenticateCaller(ctx, auth::Credential{}, *visitor);
  EXPECT_TRUE(who.Principal.Anonymous());
  EXPECT_THAT(who.Principal.OwnerID(), StartsWith("visitor:"));
}

TEST_F(AuthenticateTest, TokenOperationsAreForAdministratorsOnly) {
  for (const auto& [who, message] : std::vector<std::pair<auth::Principal, std::string>>{
           {anonymous, "authentication required"}, {pro, "insufficient tier"}, {ada, "insufficient tier"}}) {
    SCOPED_TRACE(message);
    models::Actor actor = models::NewActor(who);
    EXPECT_EQ(reg->CreateToken(ctx, actor, "u-ada", "free", "x").error().message(), message);
    EXPECT_EQ(reg->ListTokens(ctx, actor, "u-ada").error().message(), message);
    EXPECT_EQ(reg->RevokeToken(ctx, actor, "0123456789abcdef").error().message(), message);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM api_tokens"), 0);
}

TEST_F(AuthenticateTest, TokensAreMintedOnlyForKnownUsers) {
  models::Actor root_actor = models::NewActor(admin);
  auto unknown = reg->CreateToken(ctx, root_actor, "u-nobody", "free", "ci");
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error().message(), StartsWith("create token: user \"u-nobody\""));
  EXPECT_TRUE(Is(unknown.error(), models::ErrNotFound));

  auto listed = reg->ListTokens(ctx, root_actor, "u-nobody");
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_TRUE(listed->empty());

  // Without a users service nothing can vouch for the user.
  auto bare = Make(/*with_users=*/false);
  auto refused = bare->CreateToken(ctx, root_actor, "u-ada", "free", "ci");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "create token: no user service configured, so user \"u-ada\" cannot be verified");
  bare->Close();
}

TEST_F(AuthenticateTest, AnUncheckableSessionIsReportedWithTheAnonymousPrincipal) {
  Authentication who = reg->AuthenticateCaller(ctx, auth::SessionCookieCredential("unavailable"), std::nullopt);
  ASSERT_TRUE(who.Err);
  EXPECT_TRUE(Is(*who.Err, auth::ErrUnavailable));
  EXPECT_TRUE(who.Principal.Anonymous());
}

TEST_F(AuthenticateTest, AFailureToEnsureTheRowsComesWithThePrincipal) {
  // The lab's folder is a plain file, so the personal workbench's folder cannot be made.
  auto lab_dir = layout::Resolver(root, "dev").ContentRoot(layout::LabTarget{acme});
  ASSERT_TRUE(lab_dir.ok());
  std::filesystem::remove_all(*lab_dir);  // the lab's boot made it
  std::filesystem::create_directories(std::filesystem::path(*lab_dir).parent_path());
  std::ofstream(*lab_dir) << "not a folder";
  Authentication who =
      reg->AuthenticateCaller(ctx, auth::SessionCookieCredential("cookie:u-carl:pro:carl@acme.org"), std::nullopt);
  ASSERT_TRUE(who.Err);
  EXPECT_EQ(who.Principal.UserID(), "u-carl");
  EXPECT_EQ(who.Principal.Tier(), auth::TierPro);
}

}  // namespace
}  // namespace ot::registry
