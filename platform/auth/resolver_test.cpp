// Credential resolution as one table of credentials against configurations.
#include "platform/auth/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/testing/status_matchers.h"
#include "platform/auth/fakes_test.h"

namespace ot::auth {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

// Begins with "ot_" like an API token, so the cases using it also prove that the operator
// comparison comes before the prefix test. It is 67 characters long, the prefix and 64 more.
constexpr std::string_view kOperator = "ot_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kKnownAPIToken = "ot_known-api-token-for-u1";

// The identity platform, the stores and a resolver over them.
struct World {
  // The fakes are shared with the resolvers built below, so a test can make a store fail or read
  // its recorded calls after the resolver exists.
  std::shared_ptr<fakes::TokenStoreFake> tokens = std::make_shared<fakes::TokenStoreFake>();
  std::shared_ptr<fakes::RevocationsFake> revocations = std::make_shared<fakes::RevocationsFake>();
  std::shared_ptr<fakes::IDVerifierFake> ids = std::make_shared<fakes::IDVerifierFake>();
  // Takes a raw pointer to the ID verifier fake, so ids has to be declared above sessions: members
  // are initialised in order of declaration.
  std::shared_ptr<fakes::SessionsFake> sessions = std::make_shared<fakes::SessionsFake>(ids.get());
  std::shared_ptr<fakes::OIDCFake> oidc = std::make_shared<fakes::OIDCFake>();
  std::vector<std::string> log_lines;
  // The callback captures this World, so a copied or moved World would go on writing into the
  // first one's log_lines. Each test therefore keeps its World in place.
  log::Logger logger{[this](std::string_view line) { log_lines.emplace_back(line); }};

  World() {
    tokens->Add(kKnownAPIToken, "u-1", TierPro, "one@example.org");
    // A reserved subject with the admin tier: if the subject check in ResolveBearer were lost,
    // this token would resolve as an administrator and the table would show it.
    tokens->Add("ot_dev-token", "dev", TierAdmin);
    tokens->Add("ot_published-token", "published", TierAdmin);
    // The mixed-case address lets the domain test see that RootDomain comes out in lower case.
    ids->Add("id-u2", {"u-2", "internal", "Two@Example.org", true, fakes::kT0});
    ids->Add("id-unverified", {"u-5", "free", "x@victim.com", false, fakes::kT0});
    ids->Add("id-dev", {"dev", "admin", "", true, fakes::kT0});
    // Signed in at exactly kT0, the moment u-3 is revoked below, so it sits on the boundary and
    // has to be refused. The next entry is one microsecond later and has to pass, which pins the
    // comparison as strict.
    ids->Add("id-revoked", {"u-3", "pro", "", true, fakes::kT0});
    ids->Add("id-later", {"u-3", "pro", "", true, fakes::kT0 + std::chrono::microseconds(1)});
    ids->Add("id-fails", {"u-4", "pro", "", true, fakes::kT0});
    ids->Add("ot_", {"u-9", "admin", "", true, fakes::kT0});  // must never be asked
    revocations->Set("u-3", fakes::kT0);
    // Reading the revocation time of u-4 fails, while the token "id-fails" itself verifies. This
    // separates a store failure from a bad token.
    revocations->FailFor("u-4");
    oidc->Add("oidc-scheduler", {"sa-1", "scheduler@ops.example", true});
    // Has the same address as the scheduler entry but is not verified, so a match on the email
    // alone would wrongly let it through.
    oidc->Add("oidc-unverified", {"sa-1", "scheduler@ops.example", false});
    oidc->Add("oidc-other", {"sa-2", "other@ops.example", true});
  }

  // The full configuration; each flag leaves out one option, to show what the resolver does
  // without it. Leaving out the revocation store also makes NewResolver write an error line into
  // log_lines. The resolver keeps a pointer to logger, a member of this World.
  std::shared_ptr<const Resolver> Hosted(bool with_revocations = true, bool with_scheduler = true) {
    std::vector<ResolverOption> options = {WithAdminToken(std::string(kOperator)),
                                           WithAdminIdentity("ops@example.org"),
                                           WithIDTokenVerifier(ids),
                                           WithSessionCookies(sessions),
                                           WithOIDCTokenVerifier(oidc),
                                           WithTokenVerifier(tokens),
                                           WithLogger(&logger)};
    if (with_revocations) options.push_back(WithSessionRevocations(revocations));
    if (with_scheduler) options.push_back(WithSchedulerSA("scheduler@ops.example"));
    return NewResolver(options);
  }
  // Has no ID verifier, cookies, scheduler or revocation store, so a bearer can match the operator
  // token or an API token and nothing else. No admin identity is given either, which is why the
  // operator appears as "dev" there.
  std::shared_ptr<const Resolver> Desktop() {
    return NewResolver({WithAdminToken(std::string(kOperator)), WithTokenVerifier(tokens), WithLogger(&logger)});
  }
};

enum class Config { kHosted, kDesktop, kNoRevocations, kNoScheduler };

// One row of the table. The user "dev" is expected both for the anonymous principal and for an
// administrator without an identity, so user and tier have to be checked together to tell the two
// apart.
struct Case {
  const char* name;
  Config config;
  Credential credential;
  const char* user;
  Tier tier;
  const char* error = "";  // a substring of the expected error; empty for none
  // When true, the ID verifier must not have been called at all. This proves that a token was
  // settled earlier, which an anonymous result alone cannot show.
  bool id_tokens_untouched = false;
};

// Keeps the length, so the difference has to be found by the byte comparison and not by the length
// test. kOperator ends in "f", which becomes "e"; the text must not be empty, since back() needs a
// last byte.
std::string LastByteChanged(std::string_view token) {
  std::string changed(token);
  changed.back() = changed.back() == 'f' ? 'e' : 'f';
  return changed;
}

TEST(Resolver, CredentialsAgainstConfigurations) {
  // Rows near each other often differ in one respect. The 20-character start of the operator token
  // fails on length, still begins with "ot_" and is then looked up as an unknown API token. The
  // bare "ot_" takes the API path too, although the ID verifier fake knows it as an administrator.
  // The scheduler row gives "dev" with the admin tier, because that branch passes an empty
  // identity.
  const Case cases[] = {
      {"nothing", Config::kHosted, NoCredential{}, "dev", TierAnonymous},
      {"empty_bearer_is_nothing", Config::kHosted, BearerCredential(""), "dev", TierAnonymous},
      {"operator_token_with_api_prefix", Config::kHosted, BearerCredential(kOperator), "ops@example.org", TierAdmin},
      {"operator_on_desktop_without_identity", Config::kDesktop, BearerCredential(kOperator), "dev", TierAdmin},
      {"operator_last_byte_differs", Config::kHosted, BearerCredential(LastByteChanged(kOperator)), "dev",
       TierAnonymous, "", true},
      {"operator_prefix_only", Config::kHosted, BearerCredential(kOperator.substr(0, 20)), "dev", TierAnonymous},
      {"api_token", Config::kHosted, BearerCredential(kKnownAPIToken), "u-1", TierPro},
      {"api_token_on_desktop", Config::kDesktop, BearerCredential(kKnownAPIToken), "u-1", TierPro},
      {"api_prefix_alone_is_unknown", Config::kHosted, BearerCredential("ot_"), "dev", TierAnonymous, "", true},
      {"api_token_for_dev", Config::kHosted, BearerCredential("ot_dev-token"), "dev", TierAnonymous, "", true},
      {"api_token_for_published", Config::kHosted, BearerCredential("ot_published-token"), "dev", TierAnonymous, "",
       true},
      {"id_token", Config::kHosted, BearerCredential("id-u2"), "u-2", TierInternal},
      {"id_token_on_desktop", Config::kDesktop, BearerCredential("id-u2"), "dev", TierAnonymous},
      {"id_token_reserved_subject", Config::kHosted, BearerCredential("id-dev"), "dev", TierAnonymous},
      {"id_token_revoked_sign_in", Config::kHosted, BearerCredential("id-revoked"), "dev", TierAnonymous},
      {"id_token_after_revocation", Config::kHosted, BearerCredential("id-later"), "u-3", TierPro},
      {"id_token_revocations_fail", Config::kHosted, BearerCredential("id-fails"), "dev", TierAnonymous},
      {"scheduler_oidc", Config::kHosted, BearerCredential("oidc-scheduler"), "dev", TierAdmin},
      {"scheduler_oidc_unverified", Config::kHosted, BearerCredential("oidc-unverified"), "dev", TierAnonymous},
      {"other_service_account", Config::kHosted, BearerCredential("oidc-other"), "dev", TierAnonymous},
      {"oidc_without_scheduler", Config::kNoScheduler, BearerCredential("oidc-scheduler"), "dev", TierAnonymous},
      {"garbage_bearer", Config::kHosted, BearerCredential("\x01\xff not a token"), "dev", TierAnonymous},
      {"cookie", Config::kHosted, SessionCookieCredential("cookie:id-u2"), "u-2", TierInternal},
      {"cookie_signed_in_at_revocation", Config::kHosted, SessionCookieCredential("cookie:id-revoked"), "dev",
       TierAnonymous},
      {"cookie_signed_in_just_after", Config::kHosted, SessionCookieCredential("cookie:id-later"), "u-3", TierPro},
      {"cookie_revocations_fail", Config::kHosted, SessionCookieCredential("cookie:id-fails"), "dev", TierAnonymous,
       "the sign-in could not be checked: reading u-4's session revocations: revocation store: timeout"},
      {"cookie_platform_unavailable", Config::kHosted, SessionCookieCredential("unavailable"), "dev", TierAnonymous,
       "session platform timeout"},
      {"cookie_invalid", Config::kHosted, SessionCookieCredential("forged"), "dev", TierAnonymous},
      {"cookie_reserved_subject", Config::kHosted, SessionCookieCredential("cookie:id-dev"), "dev", TierAnonymous},
      {"cookie_without_revocation_store", Config::kNoRevocations, SessionCookieCredential("cookie:id-u2"), "dev",
       TierAnonymous, "", true},
      {"cookie_on_desktop", Config::kDesktop, SessionCookieCredential("cookie:id-u2"), "dev", TierAnonymous},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh World for each row keeps call counts and recorded revocations from leaking into the
    // next one.
    World world;
    std::shared_ptr<const Resolver> resolver;
    switch (c.config) {
      case Config::kHosted:
        resolver = world.Hosted();
        break;
      case Config::kDesktop:
        resolver = world.Desktop();
        break;
      case Config::kNoRevocations:
        resolver = world.Hosted(/*with_revocations=*/false);
        break;
      case Config::kNoScheduler:
        resolver = world.Hosted(true, /*with_scheduler=*/false);
        break;
    }
    const Resolved r = resolver->Resolve(Context::Background(), c.credential);
    EXPECT_EQ(r.principal.UserID(), c.user);
    EXPECT_EQ(r.principal.Tier(), c.tier);
    if (std::string_view(c.error).empty()) {
      EXPECT_THAT(r.status, IsOk());
    } else {
      // Fatal, because the lines below read the error, which is there only when the status has
      // failed.
      ASSERT_FALSE(r.status.ok());
      // The table expects errors from cookie rows alone, and each of them has to be recognisable
      // as temporary, whether the store or the session platform failed.
      EXPECT_TRUE(Is(r.status.error(), ErrUnavailable));
      EXPECT_THAT(r.status.error().message(), HasSubstr(c.error));
    }
    if (c.id_tokens_untouched) {
      EXPECT_EQ(world.ids->Calls(), 0) << "ID verification was tried";
    }
  }
}

// An unverified address is still shown and still names the workbench, but it gives no domain;
// otherwise anyone could claim a company's domain by typing its address.
TEST(Resolver, DomainRightsNeedAVerifiedEmail) {
  World world;
  auto resolver = world.Hosted();
  const Principal unverified = resolver->Resolve(Context::Background(), BearerCredential("id-unverified")).principal;
  EXPECT_EQ(unverified.Email(), "x@victim.com");
  EXPECT_EQ(unverified.WorkbenchID(), "x");
  EXPECT_EQ(unverified.Domain(), "");
  EXPECT_EQ(unverified.RootDomain(), "");
  const Principal verified = resolver->Resolve(Context::Background(), BearerCredential("id-u2")).principal;
  EXPECT_EQ(verified.RootDomain(), "example.org");
  // API tokens are minted by an administrator and count as verified.
  const Principal token = resolver->Resolve(Context::Background(), BearerCredential(kKnownAPIToken)).principal;
  EXPECT_EQ(token.RootDomain(), "example.org");
  // And so does the operator.
  EXPECT_EQ(resolver->Resolve(Context::Background(), BearerCredential(kOperator)).principal.RootDomain(),
            "example.org");
}

// The token is valid, but its store cannot be read. The result is plain anonymous without an
// error, and the zero call count shows that the token was not offered to the ID verifier as a
// second chance.
TEST(Resolver, AFailingTokenStoreGivesAnonymous) {
  World world;
  world.tokens->SetFailing(true);
  const Resolved r = world.Hosted()->Resolve(Context::Background(), BearerCredential(kKnownAPIToken));
  EXPECT_EQ(r.principal, AnonymousPrincipal());
  EXPECT_THAT(r.status, IsOk());
  EXPECT_EQ(world.ids->Calls(), 0);
}

TEST(Resolver, SessionCookiesNeedARevocationStore) {
  World world;
  auto resolver = world.Hosted(/*with_revocations=*/false);
  // Fatal, because the next check indexes the first line. The count of one also shows that
  // building the resolver logs the dropped cookies once.
  ASSERT_EQ(world.log_lines.size(), 1u);
  EXPECT_THAT(world.log_lines[0],
              HasSubstr("ERROR session cookies configured without a revocation record; they are neither minted nor "
                        "accepted"));
  EXPECT_THAT(resolver->MintSession(Context::Background(), BearerCredential("id-u2")),
              StatusIs("session cookies are not configured"));
  // Nothing to revoke with, and nothing is revoked at the platform.
  EXPECT_THAT(resolver->RevokeSessions(Context::Background(), "u-2"), IsOk());
  // With sessions_ dropped, RevokeSessions returns before it reaches either store, so its success
  // above does not stand for a revocation.
  EXPECT_TRUE(world.sessions->Revoked().empty());
}

TEST(Resolver, MintSession) {
  World world;
  auto resolver = world.Hosted();
  const Context ctx = Context::Background();
  auto cookie = resolver->MintSession(ctx, BearerCredential("id-u2"));
  ASSERT_THAT(cookie, IsOk());
  EXPECT_EQ(*cookie, "cookie:id-u2");
  // 14 days of 24 hours make 336 hours, and the fake has to have received that lifetime unchanged.
  EXPECT_EQ(world.sessions->Lifetime(), std::chrono::hours(336));

  // The sentinel is checked beside the text because callers branch on it: ErrUnavailable is
  // temporary, ErrInvalidToken is a refusal of the credential.
  struct Refusal {
    const char* name;
    Credential credential;
    const char* error;
    const Sentinel* sentinel;
  };
  // The rows follow the order of the checks in MintSession: kind of credential, verification,
  // reserved subject, revocation. The last row shows that a store failure keeps its own sentinel
  // and is not wrapped as an invalid token.
  const Refusal refusals[] = {
      {"cookie", SessionCookieCredential("cookie:id-u2"), "invalid token: a session starts from an ID token",
       &ErrInvalidToken},
      {"bad_token", BearerCredential("nope"), "invalid token: id token: signature mismatch", &ErrInvalidToken},
      {"reserved", BearerCredential("id-dev"), "invalid token: reserved subject", &ErrInvalidToken},
      {"revoked", BearerCredential("id-revoked"), "invalid token: the sign-in has been revoked", &ErrInvalidToken},
      {"store_fails", BearerCredential("id-fails"),
       "the sign-in could not be checked: reading u-4's session revocations: revocation store: timeout",
       &ErrUnavailable},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    auto minted = resolver->MintSession(ctx, r.credential);
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error().message(), r.error);
    EXPECT_TRUE(Is(minted.error(), *r.sentinel));
  }
  // The desktop resolver has neither cookies nor an ID verifier, so it refuses before looking at
  // the token.
  EXPECT_THAT(world.Desktop()->MintSession(ctx, BearerCredential("id-u2")),
              StatusIs("session cookies are not configured"));
}

TEST(Resolver, EndSessionAndRevocation) {
  World world;
  auto resolver = world.Hosted();
  const Context ctx = Context::Background();
  // A bearer and a forged cookie both end quietly, and the empty lists below prove that success
  // here meant doing nothing.
  EXPECT_THAT(resolver->EndSession(ctx, BearerCredential("id-u2")), IsOk());
  EXPECT_THAT(resolver->EndSession(ctx, SessionCookieCredential("forged")), IsOk());
  EXPECT_TRUE(world.revocations->Revoked().empty());
  EXPECT_TRUE(world.sessions->Revoked().empty());
  // Unlike the forged cookie, a cookie that could not be checked has to report failure, or the
  // caller would believe the session had ended.
  Status unavailable = resolver->EndSession(ctx, SessionCookieCredential("unavailable"));
  ASSERT_FALSE(unavailable.ok());
  EXPECT_TRUE(Is(unavailable.error(), ErrUnavailable));

  EXPECT_THAT(resolver->EndSession(ctx, SessionCookieCredential("cookie:id-u2")), IsOk());
  // Both lists are compared: the row makes this system refuse older sign-ins, and the platform
  // call revokes them at their source.
  EXPECT_EQ(world.revocations->Revoked(), std::vector<std::string>{"u-2"});
  EXPECT_EQ(world.sessions->Revoked(), std::vector<std::string>{"u-2"});

  // A failing revocation row stops before the platform is asked.
  world.revocations->FailRevoke();
  EXPECT_THAT(resolver->RevokeSessions(ctx, "u-7"),
              StatusIs("recording the revocation of u-7's sessions: revocation store: disk full"));
  // Still holds u-2 alone, so the platform was not asked about u-7 after the row had failed.
  EXPECT_EQ(world.sessions->Revoked(), std::vector<std::string>{"u-2"});
}

TEST(Resolver, DefaultResolverAndSetUserTier) {
  World world;
  const Context ctx = Context::Background();
  // The default resolver belongs to the whole process, so the test clears it before checking the
  // answers given without one.
  ResetDefaultResolver();
  EXPECT_EQ(Resolve(ctx, BearerCredential(kOperator)).principal, AnonymousPrincipal());
  EXPECT_THAT(MintSession(ctx, BearerCredential("id-u2")), StatusIs("session cookies are not configured"));
  EXPECT_THAT(EndSession(ctx, SessionCookieCredential("cookie:id-u2")), IsOk());

  // The setters and Configure come before ConfigureFromEnv, which copies what they stored. Called
  // afterwards, they would leave the installed resolver without these stores.
  SetTokenStore(world.tokens);
  SetSessionRevocations(world.revocations);
  Configure({WithIDTokenVerifier(world.ids), WithSessionCookies(world.sessions)});
  const std::map<std::string, std::string> env = {{"OT_ADMIN_TOKEN", std::string(kOperator)},
                                                  {"OT_ADMIN_IDENTITY", "root@ops.example"}};
  // Names missing from the map give an empty string, like unset variables. OT_SCHEDULER_SA is one
  // of them, so no scheduler account is configured.
  ConfigureFromEnv([&](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  });
  // The three lookups cover three sources of settings: the environment, the token store setter and
  // the registered options.
  EXPECT_EQ(Resolve(ctx, BearerCredential(kOperator)).principal.UserID(), "root@ops.example");
  EXPECT_EQ(Resolve(ctx, BearerCredential(kKnownAPIToken)).principal.UserID(), "u-1");
  EXPECT_EQ(Resolve(ctx, SessionCookieCredential("cookie:id-u2")).principal.UserID(), "u-2");

  fakes::ClaimsFake claims;
  EXPECT_THAT(SetUserTier(ctx, nullptr, "u-2", "pro"), StatusIs("claims setter not configured"));
  // Tier names are matched with their case, so "Pro" is outside the table and is stored as
  // "anonymous". The call still succeeds and revokes the sessions of u-2.
  EXPECT_THAT(SetUserTier(ctx, &claims, "u-2", "Pro"), IsOk());
  EXPECT_EQ(claims.For("u-2"), (std::map<std::string, ClaimValue>{{"tier", "anonymous"}}));
  EXPECT_EQ(world.revocations->Revoked(), std::vector<std::string>{"u-2"});
  EXPECT_EQ(world.sessions->Revoked(), std::vector<std::string>{"u-2"});
  EXPECT_THAT(SetUserTier(ctx, &claims, "u-2", "internal"), IsOk());
  EXPECT_EQ(claims.For("u-2").at("tier"), "internal");

  // From here the claim can be written but the revocation row cannot. The message names both
  // facts, and the wrapped texts show the path from SetUserTier through RevokeSessions to the
  // store.
  world.revocations->FailRevoke();
  EXPECT_THAT(SetUserTier(ctx, &claims, "u-2", "free"),
              StatusIs("the tier is set but u-2's sessions could not be revoked: recording the revocation of u-2's "
                       "sessions: revocation store: disk full"));
  // Clears the resolver and the package state, which would otherwise keep this test's fakes alive
  // and hand them to a later ConfigureFromEnv in the same process.
  ResetDefaultResolver();
  Configure({});
  SetTokenStore(nullptr);
  SetSessionRevocations(nullptr);
}

TEST(Resolver, ProjectIDFromEnv) {
  std::map<std::string, std::string> env = {{"GOOGLE_CLOUD_PROJECT", "cloud-1"}};
  auto lookup = [&](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  EXPECT_EQ(ProjectIDFromEnv(lookup), "cloud-1");
  // The lookup captures env by reference, so it sees this new entry. With both names set,
  // FIREBASE_PROJECT_ID wins.
  env["FIREBASE_PROJECT_ID"] = "platform-1";
  EXPECT_EQ(ProjectIDFromEnv(lookup), "platform-1");
}

}  // namespace
}  // namespace ot::auth
