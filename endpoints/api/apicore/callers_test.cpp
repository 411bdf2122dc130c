// Callers and targets through the request core over the real registry, on a fresh application
// database of a PostgreSQL server the fixture starts, with the registry's small world of labs
// "open" and "acme". Only the identity platform's session check is a stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/http/mux.h"
#include "base/http/recorder.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/apicore/registry.h"
#include "endpoints/api/apicore/targets.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::apicore {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The one origin handed to the core. A POST that names it may use its cookies, while one naming a
// different origin runs without them.
constexpr std::string_view kAllowed = "http://localhost:5173";
// Thirty-two hexadecimal digits, the form a visitor cookie needs to be accepted; the visitor test
// also sends a short value, which is ignored.
constexpr std::string_view kVisitor = "0123456789abcdef0123456789abcdef";
// This value and the next are the two keys of the fake platform's table, so they must stay equal
// to what the tests put into cookies.
constexpr std::string_view kAdaCookie = "session-of-ada";
constexpr std::string_view kZedCookie = "session-of-zed";

// The identity platform: two known cookies, "unavailable" that cannot be checked, and every
// other value refused.
class PlatformSessions : public auth::SessionCookies {
 public:
  Status RevokeSessions(const Context&, std::string_view) override { return {}; }
  // Fails on purpose: these tests only check cookies, and a request that tried to mint one would
  // get an error instead of a made-up value.
  Result<std::string> SessionCookie(const Context&, std::string_view, std::chrono::seconds) override {
    return Fail("not minted here");
  }
  Result<auth::IDTokenClaims> VerifySessionCookie(const Context&, std::string_view cookie) override {
    // Wraps ErrUnavailable so that the core can tell "could not check" from "refused". The first
    // ends in a 503, the second lets the request run as the anonymous caller; the outer text is
    // what the log test looks for.
    if (cookie == "unavailable") return Fail(Error::Wrap(Error::From(auth::ErrUnavailable), "platform timeout"));
    // The transparent comparator std::less<> allows a lookup by string_view without building a
    // string first.
    static const std::map<std::string, auth::IDTokenClaims, std::less<>> known = {
        {std::string(kAdaCookie), {.UserID = "u-ada", .Tier = "free", .Email = "ada@acme.org", .EmailVerified = true}},
        {std::string(kZedCookie),
         {.UserID = "u-zed", .Tier = "free", .Email = "zed@elsewhere.org", .EmailVerified = true}},
    };
    auto it = known.find(cookie);
    if (it == known.end()) return Fail("session cookie: refused");
    return it->second;
  }
};

// Turns a credential into one comparable string, such as "cookie:forged", so a table row can check
// both the kind and the value; a credential of neither kind gives "none".
std::string Describe(const auth::Credential& c) {
  if (auto* b = std::get_if<auth::Bearer>(&c)) return "bearer:" + b->token;
  if (auto* k = std::get_if<auth::SessionCookie>(&c)) return "cookie:" + k->value;
  return "none";
}

// Finds the principal in whichever form the caller takes. The choice is made at compile time for
// each alternative of the variant: one with a Principal member gives it directly, and the others
// must hold an Actor to ask.
auth::Principal PrincipalOf(const models::Caller& caller) {
  return std::visit(
      [](const auto& c) -> auth::Principal {
        if constexpr (requires { c.Principal; }) {
          return c.Principal;
        } else {
          return c.Actor.Principal();
        }
      },
      caller);
}

// Runs requests through the core's middleware over the registry fixture. The wrapped handler notes
// the caller it was given and then passes the request to mux, so a test can check both who the
// request ran as and what was answered.
class CallersTest : public registry::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // Auth settings are global to the process, so the fake platform is installed before the world
    // is built and taken out again in TearDown.
    auth::Configure({auth::WithSessionCookies(std::make_shared<PlatformSessions>())});
    World();
    Started();
    auto token = auth::CreateToken(ctx, set.Tokens.get(), "u-ada", "ada@acme.org", "free", "test");
    // Without a token the remaining setup is pointless; the assertion leaves this SetUp early,
    // with core and served unset.
    ASSERT_TRUE(token.ok()) << token.error().message();
    ada_token = *token;
    // "local" is the namespace that ends the cookie names, as in ot_session_local. The core keeps
    // a pointer to core_logger, which therefore has to outlive it.
    core = std::make_unique<Core>(AdaptRegistry(reg), "local", NewOrigins({std::string(kAllowed)}), &core_logger);
    served = core->Middleware([this](http::ResponseWriter& w, const http::Request& r) {
      // Recorded before routing, so seen is filled even when mux answers 404; it stays empty only
      // if the middleware answered by itself.
      seen = callerFromContext(r.Ctx);
      mux.ServeHTTP(w, r);
    });
  }
  void TearDown() override {
    // The core goes first because it works on the registry that the base fixture then takes down.
    // The empty configuration comes last and keeps the fake platform from reaching later tests.
    core.reset();
    RegistryTest::TearDown();
    auth::Configure({});
  }

  // Sends one request through the middleware and returns the recorded answer, leaving the caller
  // in seen.
  http::Recorder Serve(std::string method, std::string target,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request r = http::NewRequest(std::move(method), std::move(target));
    for (auto& [k, v] : headers) r.Headers.Add(k, v);
    // A local host is filled in only when the test gives none. The host decides which cookie name
    // is read, so the "_local" cookies count by default and a test can override it.
    if (!r.Headers.Has("Host")) r.Headers.Set("Host", "127.0.0.1:47615");
    // Cleared for each request; otherwise a refused request would appear to have run as the
    // previous caller.
    seen.reset();
    http::Recorder rec;
    served(rec, r);
    return rec;
  }
  // Returns a copy made under the lock, so the caller can inspect it while logging goes on.
  std::vector<std::string> CoreLines() {
    std::lock_guard lock(core_mu);
    return core_lines;
  }

  // Guards core_lines. Both are declared before core_logger, whose callback uses them, and so are
  // destroyed after it.
  std::mutex core_mu;
  std::vector<std::string> core_lines;
  log::Logger core_logger{[this](std::string_view line) {
    std::lock_guard lock(core_mu);
    core_lines.emplace_back(line);
  }};
  std::string ada_token;
  std::unique_ptr<Core> core;
  // Has no routes in this fixture, so a request that gets through is answered 404; the derived
  // fixture adds routes.
  http::Mux mux;
  http::Handler served;
  // Empty means the request never got past the middleware.
  std::optional<RequestCaller> seen;
};

TEST_F(CallersTest, TheCoreHandsTheRegistryToRouteGroups) {
  EXPECT_EQ(core->Lab(), reg);
  http::Recorder rec;
  EXPECT_EQ(core->LabOrAnswer(rec), reg);
  // A recorder starts at code 0, so this shows that LabOrAnswer leaves the answer to the caller
  // when there is a registry.
  EXPECT_EQ(rec.Code(), 0);  // nothing answered
  EXPECT_TRUE(rec.Body().empty());
}

// Checks three things per request: whom it ran as, which credential was checked, and which session
// cookie was kept. They can differ: with a bearer token and a cookie together the token decides
// the caller and the cookie is still kept, and a forged cookie is reported as the credential
// though the request runs as "dev".
TEST_F(CallersTest, CredentialsPresented) {
  struct Case {
    const char* name;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string owner;       // whom the request ran as
    std::string credential;  // what the registry was asked to check
    std::string session;
  };
  const std::string ada_cookie = "ot_session_local=" + std::string(kAdaCookie);
  const std::string bearer_ada = "bearer:" + ada_token;
  const std::string cookie_ada = "cookie:" + std::string(kAdaCookie);
  // "none" in a row means the header or cookie was not taken as a credential at all, because of
  // its form, path, origin or name. That is different from a refused one, which still appears by
  // value.
  const Case cases[] = {
      // Bearer tokens: an API token, the operator's token, refused ones.
      {"api token", "GET", "/scenarios", {{"Authorization", "Bearer " + ada_token}}, "u-ada", bearer_ada, "none"},
      {"scheme in any case",
       "GET",
       "/scenarios",
       {{"Authorization", "bEaReR " + ada_token}},
       "u-ada",
       bearer_ada,
       "none"},
      {"operator token",
       "GET",
       "/scenarios",
       {{"Authorization", "Bearer " + std::string(registry::kOperatorToken)}},
       "admin",
       "bearer:" + std::string(registry::kOperatorToken),
       "none"},
      {"three fields are no bearer",
       "GET",
       "/user",
       {{"Authorization", "Bearer " + ada_token + " x"}},
       "dev",
       "none",
       "none"},
      {"another scheme", "GET", "/user", {{"Authorization", "Basic " + ada_token}}, "dev", "none", "none"},
      // The session cookie, only on its paths.
      {"cookie off its paths", "GET", "/scenarios", {{"Cookie", ada_cookie}}, "dev", "none", "none"},
      {"cookie on /user", "GET", "/user", {{"Cookie", ada_cookie}}, "u-ada", cookie_ada, cookie_ada},
      {"cookie on /chat/", "GET", "/chat/commands", {{"Cookie", ada_cookie}}, "u-ada", cookie_ada, cookie_ada},
      {"cookie on /workflows", "GET", "/workflows", {{"Cookie", ada_cookie}}, "u-ada", cookie_ada, cookie_ada},
      {"cookie on /workflows/x", "GET", "/workflows/x", {{"Cookie", ada_cookie}}, "u-ada", cookie_ada, cookie_ada},
      {"cookie not on /workflowsx", "GET", "/workflowsx", {{"Cookie", ada_cookie}}, "dev", "none", "none"},
      {"bearer wins, cookie kept as the session",
       "POST",
       "/auth/session",
       {{"Authorization", "Bearer " + ada_token}, {"Cookie", "ot_session_local=" + std::string(kZedCookie)}},
       "u-ada",
       bearer_ada,
       "cookie:" + std::string(kZedCookie)},
      {"refused cookie runs anonymous",
       "GET",
       "/user",
       {{"Cookie", "ot_session_local=forged"}},
       "dev",
       "cookie:forged",
       "cookie:forged"},
      // Writes from browsers: cookies only from allowed origins.
      {"foreign POST runs anonymous despite a valid cookie",
       "POST",
       "/user",
       {{"Origin", "http://evil.example"}, {"Cookie", ada_cookie}},
       "dev",
       "none",
       "none"},
      {"allowed POST uses the cookie",
       "POST",
       "/user",
       {{"Origin", std::string(kAllowed)}, {"Cookie", ada_cookie}},
       "u-ada",
       cookie_ada,
       cookie_ada},
      {"POST without Origin uses the cookie",
       "POST",
       "/user",
       {{"Cookie", ada_cookie}},
       "u-ada",
       cookie_ada,
       cookie_ada},
      // Cookie names by host and namespace.
      {"another namespace's cookie",
       "GET",
       "/user",
       {{"Cookie", "ot_session=" + std::string(kAdaCookie)}},
       "dev",
       "none",
       "none"},
      {"non-local host takes the __Host- cookie",
       "GET",
       "/user",
       {{"Host", "studio.example.org"}, {"Cookie", "__Host-ot_session=" + std::string(kAdaCookie)}},
       "u-ada",
       cookie_ada,
       cookie_ada},
      {"non-local host ignores the local cookie",
       "GET",
       "/user",
       {{"Host", "studio.example.org"}, {"Cookie", ada_cookie}},
       "dev",
       "none",
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Recorder rec = Serve(c.method, c.target, c.headers);
    ASSERT_TRUE(seen);
    EXPECT_EQ(rec.Code(), 404);  // the empty route table answered: the request went on
    auth::Principal who = PrincipalOf(seen->caller);
    // The operator is recognised by Admin() and written as "admin"; other principals are compared
    // by owner id, with "dev" for the anonymous caller.
    EXPECT_EQ(who.Admin() ? "admin" : who.OwnerID(), c.owner);
    EXPECT_EQ(Describe(seen->cred), c.credential);
    EXPECT_EQ(Describe(seen->session), c.session);
  }
}

// A well-formed bearer header is a claim of identity, so a bad token ends in 401 instead of
// falling back to the anonymous caller as a forged cookie does.
TEST_F(CallersTest, ABearerThatAuthenticatesNobodyIsRefused) {
  std::string near_ada = ada_token;
  // Changes only the last byte: an ending of "a" becomes "b", and a different one becomes "a". The
  // result is sure to differ from the real token while keeping its length and prefix.
  near_ada.back() = near_ada.back() == 'a' ? 'b' : 'a';
  std::string near_operator(registry::kOperatorToken);
  near_operator.back() = near_operator.back() == 'a' ? 'b' : 'a';
  const struct {
    const char* name;
    std::string method;
    std::string token;
  } cases[] = {
      {"an unknown API token", "GET", "ot_nope"},
      {"no token's form", "GET", "garbage"},
      {"an API token one byte off", "POST", near_ada},
      {"the operator token one byte off", "DELETE", near_operator},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Recorder rec = Serve(c.method, "/scenarios", {{"Authorization", "Bearer " + c.token}});
    EXPECT_FALSE(seen) << "the request went on";
    EXPECT_EQ(rec.Code(), 401);
    EXPECT_EQ(rec.Body(), "{\"error\":\"invalid token\"}\n");
    // The challenge header tells the client that the token itself was at fault, not that one was
    // missing.
    EXPECT_EQ(rec.SentHeaders().Get("WWW-Authenticate"), "Bearer error=\"invalid_token\"");
  }
  // No credential at all is the anonymous caller, as before.
  (void)Serve("GET", "/scenarios");
  ASSERT_TRUE(seen);
  EXPECT_EQ(PrincipalOf(seen->caller).OwnerID(), "dev");
}

TEST_F(CallersTest, WithWritesKeptFromAnonymousCallersTheyOnlyRead) {
  // Changes this core alone; the fixture builds a new one for each test, so the others keep the
  // default.
  core->KeepWritesFromAnonymous();
  const std::string operator_bearer = "Bearer " + std::string(registry::kOperatorToken);
  const struct {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    bool goes_on;
  } cases[] = {
      {"an anonymous GET", "GET", {}, true},
      {"an anonymous HEAD", "HEAD", {}, true},
      {"an anonymous OPTIONS", "OPTIONS", {}, true},
      {"an anonymous POST", "POST", {}, false},
      {"an anonymous PUT", "PUT", {}, false},
      {"an anonymous PATCH", "PATCH", {}, false},
      {"an anonymous DELETE", "DELETE", {}, false},
      {"a refused cookie is no credential", "DELETE", {{"Cookie", "ot_session_local=forged"}}, false},
      {"a visitor is no credential", "POST", {{"Cookie", "ot_visitor_local=" + std::string(kVisitor)}}, false},
      {"the operator token", "DELETE", {{"Authorization", operator_bearer}}, true},
      {"an API token", "POST", {{"Authorization", "Bearer " + ada_token}}, true},
      {"a guest key, for the registry to check", "POST", {{"X-Guest-Key", "k"}, {"X-Guest-Lab", "x"}}, true},
  };
  // The path has no route here, so a request that goes on simply gets the 404 of mux. Only seen
  // tells the two outcomes apart, and the refusal text is checked just for rows that must stop.
  // The guest key row passes on the presence of its headers, as its value is not looked at yet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Recorder rec = Serve(c.method, "/scenarios/local/dev/flu", c.headers);
    EXPECT_EQ(seen.has_value(), c.goes_on);
    if (!c.goes_on) {
      EXPECT_EQ(rec.Code(), 401);
      EXPECT_EQ(rec.Body(), "{\"error\":\"authentication required\"}\n");
    }
  }
}

// A visitor cookie gives an anonymous caller an owner of its own in place of the shared "dev", so
// that separate visitors do not own each other's work.
TEST_F(CallersTest, VisitorsOwnTheirAnonymousRequests) {
  Serve("GET", "/scenarios", {{"Cookie", "ot_visitor_local=" + std::string(kVisitor)}});
  ASSERT_TRUE(seen);
  EXPECT_THAT(PrincipalOf(seen->caller).OwnerID(), ::testing::MatchesRegex("visitor:[0-9a-f]{32}"));
  const std::string owner = PrincipalOf(seen->caller).OwnerID();
  // The same visitor is the same owner; a malformed cookie and a foreign POST carry none.
  Serve("GET", "/other", {{"Cookie", "ot_visitor_local=" + std::string(kVisitor)}});
  // The path differs from the first request, so the owner must depend on the cookie alone.
  EXPECT_EQ(PrincipalOf(seen->caller).OwnerID(), owner);
  Serve("GET", "/scenarios", {{"Cookie", "ot_visitor_local=short"}});
  EXPECT_EQ(PrincipalOf(seen->caller).OwnerID(), "dev");
  Serve("POST", "/x", {{"Origin", "http://evil.example"}, {"Cookie", "ot_visitor_local=" + std::string(kVisitor)}});
  EXPECT_EQ(PrincipalOf(seen->caller).OwnerID(), "dev");
}

// When the platform cannot check a cookie, the request stops with 503. Going on as anonymous would
// show a signed-in user the wrong account's view during an outage.
TEST_F(CallersTest, UnavailableSignInStopsTheRequest) {
  http::Recorder rec = Serve("GET", "/user", {{"Cookie", "ot_session_local=unavailable"}});
  EXPECT_FALSE(seen);
  EXPECT_EQ(rec.Code(), 503);
  EXPECT_EQ(rec.Body(), "{\"error\":\"the sign-in could not be checked; try again\"}\n");
  std::vector<std::string> logged = CoreLines();
  // Exactly one line, which carries the platform's cause; the answer above gives the client only a
  // general text.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("ERROR auth: a session cookie could not be checked error="));
  EXPECT_THAT(logged[0], HasSubstr("platform timeout"));
}

// Routes of every target kind, answering what the registry built.
class TargetsTest : public CallersTest {
 protected:
  void SetUp() override {
    CallersTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before core is used.
    if (HasFatalFailure()) return;
    auto scenario = [this](http::ResponseWriter& w, const http::Request& r) {
      std::optional<registry::LabObjects> objects = RequestObjects(*core, w, r, ScenarioTarget);
      // An empty result means RequestObjects has already written the error answer; writing more
      // would add text to that body.
      if (!objects) return;
      std::string answer = objects->Scenario->ID().String();
      // The suffix makes the permission visible in the body: a guest link gets the id followed by
      // " read-only".
      if (!objects->Scenario->Permissions().Write) answer += " read-only";
      (void)w.Write(answer);
    };
    ASSERT_TRUE(mux.Handle("GET /scenarios/{lab}/{workbench}/{scenario}", GuardSlugs(scenario)).ok());
    // The same handler without GuardSlugs, so the table can compare both outcomes for a bad slug:
    // 400 before the handler runs, or 404 from the lookup.
    ASSERT_TRUE(mux.Handle("GET /unguarded/{lab}/{workbench}/{scenario}", scenario).ok());
    ASSERT_TRUE(mux.Handle("GET /experiment/{lab}/{workbench}/{scenario}",
                           GuardSlugs([this](http::ResponseWriter& w, const http::Request& r) {
                             std::optional<registry::LabObjects> objects =
                                 RequestObjects(*core, w, r, ExperimentTarget);
                             // Objects may be resolved without an experiment, which the answer
                             // shows as "none"; an empty optional is the failure that has already
                             // been answered.
                             if (!objects) return;
                             (void)w.Write(objects->Experiment ? objects->Experiment->Record().ID.String() : "none");
                           }))
                    .ok());
    ASSERT_TRUE(mux.Handle("GET /me",
                           [this](http::ResponseWriter& w, const http::Request& r) {
                             // CallerTarget needs no path values: the route asks only who is
                             // calling, so it works for the anonymous caller too.
                             std::optional<models::Actor> actor = RequestActor(*core, w, r, CallerTarget);
                             if (!actor) return;
                             (void)w.Write(actor->Principal().OwnerID());
                           })
                    .ok());
  }
};

// Goes from route to registry and back for members, outsiders and guests. A record the caller may
// not see gives the same 404 as one that does not exist, so the answer does not reveal which it
// was.
TEST_F(TargetsTest, EachRouteGetsWhatTheRegistryResolvesForItsCaller) {
  const std::string bearer = "Bearer " + ada_token;
  const std::string guest_lab = acme.ID.String();
  const std::string key(registry::kGuestKey);
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  // Guest key and lab must come from the same place. With the key in a header and the lab only in
  // the query, the lab counts as absent and the answer is 400, while both in headers or both in
  // the query give 200.
  const Case cases[] = {
      {"a member reads and writes", "/scenarios/acme/dev/flock", {{"Authorization", bearer}}, 200, flock.ID.String()},
      {"anyone reads a public lab's scenario", "/scenarios/open/dev/herd", {}, 200, herd.ID.String()},
      {"an outsider finds nothing",
       "/scenarios/acme/dev/flock",
       {},
       404,
       "{\"error\":\"laboratory record not found\"}\n"},
      {"valid slugs of no scenario",
       "/scenarios/acme/dev/nothing",
       {{"Authorization", bearer}},
       404,
       "{\"error\":\"laboratory record not found\"}\n"},
      {"a capital is refused before the handler",
       "/scenarios/acme/dev/Flock",
       {{"Authorization", bearer}},
       400,
       "{\"error\":\"invalid scenario path: "},
      {"unguarded, a bad slug is a record that does not exist",
       "/unguarded/a/b/C",
       {},
       404,
       "{\"error\":\"scenario a/b/C: laboratory record not found\"}\n"},
      {"the default experiment",
       "/experiment/acme/dev/flock",
       {{"Authorization", bearer}},
       200,
       flock_default.ID.String()},
      {"guest link from the headers",
       "/scenarios/acme/published/shown",
       {{"X-Guest-Key", key}, {"X-Guest-Lab", guest_lab}},
       200,
       shown.ID.String() + " read-only"},
      {"guest link from the query",
       "/scenarios/acme/published/shown?guest_key=" + key + "&guest_lab=" + guest_lab,
       {},
       200,
       shown.ID.String() + " read-only"},
      {"guest key in the header, lab only in the query",
       "/scenarios/acme/published/shown?guest_lab=" + guest_lab,
       {{"X-Guest-Key", key}},
       400,
       "{\"error\":\"invalid lab id"},
      {"a guest sees only the granted scenario",
       "/scenarios/acme/dev/flock",
       {{"X-Guest-Key", key}, {"X-Guest-Lab", guest_lab}},
       404,
       "{\"error\":\"laboratory record not found\"}\n"},
      {"an unknown guest key",
       "/scenarios/acme/published/shown",
       {{"X-Guest-Key", "nope"}, {"X-Guest-Lab", guest_lab}},
       404,
       "{\"error\":\"laboratory record not found\"}\n"},
      {"the caller alone", "/me", {{"Authorization", bearer}}, 200, "u-ada"},
      {"the anonymous caller alone", "/me", {}, 200, "dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Recorder rec = Serve("GET", c.target, c.headers);
    EXPECT_EQ(rec.Code(), c.status);
    // Compared as a prefix, so rows can leave out the variable end of an error, such as the reason
    // after "invalid scenario path: ".
    EXPECT_THAT(rec.Body(), StartsWith(c.body));
    if (c.status != 200) {
      // An error body ends in a brace and a newline; a handler that went on writing after a failed
      // lookup would leave its own text behind them.
      EXPECT_THAT(rec.Body(), ::testing::EndsWith("}\n"));  // the error body alone
    }
  }
}

}  // namespace
}  // namespace ot::apicore
