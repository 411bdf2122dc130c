/*
 * Checks the request core against a fake registry, with no network. Requests built by With go
 * through Served's middleware into a recorder and are judged by the answer, by the RequestCaller
 * the handler saw and by the calls the fake was given. The header and host helpers and the cookie
 * writers are called directly. Several tests are tables whose rows print their name or input on
 * failure.
 */
#include "endpoints/api/apicore/core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/http/recorder.h"
#include "endpoints/api/apicore/fake_registry_test.h"

namespace ot::apicore {
namespace {

using testing::FakeRegistry;
using ::testing::HasSubstr;
using testing::UserOf;

constexpr std::string_view kAllowed = "http://localhost:5173";
constexpr std::string_view kVisitor = "0123456789abcdef0123456789abcdef";

// One core with its handler, log and last seen caller. The member order counts: logger writes to
// lines under mu, core takes registry and a pointer to logger, and handler uses core, so each is
// built after what it needs. The lambdas capture this, which ties them to this one object.
struct Served {
  std::vector<std::string> lines;
  std::mutex mu;
  log::Logger logger{[this](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }};
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  Core core{registry, "local", NewOrigins({std::string(kAllowed)}), &logger};
  std::optional<RequestCaller> seen;
  http::Handler handler = core.Middleware([this](http::ResponseWriter& w, const http::Request& r) {
    seen = callerFromContext(r.Ctx);
    (void)w.Write("ran");
  });

  http::Recorder Serve(http::Request r) {
    // A loopback host by default, which makes the core look for ot_session_local and
    // ot_visitor_local. A test for another host sets its own Host header.
    if (!r.Headers.Has("Host")) r.Headers.Set("Host", "127.0.0.1:47615");
    http::Recorder rec;
    handler(rec, r);
    return rec;
  }
};

http::Request With(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers) {
  http::Request r = http::NewRequest(std::move(method), std::move(target));
  for (auto& [k, v] : headers) r.Headers.Add(k, v);
  return r;
}

// Fields are split on runs of blanks and must number exactly two: "BEARER\tabc " gives two despite
// the trailing blank, "Bearer a b" gives three, "Bearer " one and the empty header none.
TEST(BearerTokenValue, Table) {
  struct Case {
    const char* header;
    std::optional<std::string> token;
  } cases[] = {
      {"Bearer abc", "abc"},     {"bearer   abc", "abc"},      {"BEARER\tabc ", "abc"},
      {"  bEaReR abc", "abc"},   {"Bearer a b", std::nullopt}, {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt}, {"Basic abc", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BearerTokenValue(With("GET", "/", {{"Authorization", c.header}})), c.token) << c.header;
  }
}

// "::1" and "[::1]" carry no port though they contain colons, so both must survive the port split
// whole. "127.1" is refused because inet_pton wants four parts, and "localhost.example" because
// ".localhost" has to end the name.
TEST(IsLocalHost, Table) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"127.0.0.1:47615", true},
      {"127.9.8.7", true},
      {"localhost", true},
      {"LOCALHOST:80", true},
      {"app.localhost:3000", true},
      {"[::1]:8080", true},
      {"::1", true},
      {"[::1]", true},
      {"[::ffff:127.0.0.1]:1", true},
      {"example.org", false},
      {"128.0.0.1", false},
      {"localhost.example", false},
      {"10.0.0.1:80", false},
      {"", false},
      {"127.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalHost(c.host), c.local) << c.host;
}

// The namespace shows in the names on local hosts alone: local_ns answers studio.example.org with
// the plain __Host- names, and there Secure appears as well. With an empty namespace the
// underscore goes too.
TEST(Sessions, CookieNamesAndAttributes) {
  Core local_ns(std::make_shared<FakeRegistry>(), "local", NewOrigins({}));
  Core no_ns(std::make_shared<FakeRegistry>(), "", NewOrigins({}));
  struct Case {
    const Core* core;
    const char* host;
    std::string session, visitor;
    bool secure;
  } cases[] = {
      {&local_ns, "127.0.0.1:47615", "ot_session_local", "ot_visitor_local", false},
      {&no_ns, "localhost:5173", "ot_session", "ot_visitor", false},
      {&local_ns, "studio.example.org", "__Host-ot_session", "__Host-ot_visitor", true},
  };
  for (const Case& c : cases) {
    http::Request r = With("POST", "/auth/session", {{"Host", c.host}});
    http::Recorder start;
    c.core->StartSession(start, r, "v1");
    std::string secure = c.secure ? "; Secure" : "";
    EXPECT_EQ(
        start.Headers().Values("Set-Cookie"),
        (std::vector<std::string>{c.session + "=v1; Path=/; Max-Age=1209600; HttpOnly" + secure + "; SameSite=Lax"}))
        << c.host;

    // Ending a session without any cookie clears it and still hands out a fresh visitor.
    http::Recorder end;
    c.core->EndSession(end, r);
    std::vector<std::string> set = end.Headers().Values("Set-Cookie");
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0], c.session + "=; Path=/; Max-Age=0; HttpOnly" + secure + "; SameSite=Lax");
    EXPECT_THAT(set[1], ::testing::MatchesRegex(c.visitor + "=[0-9a-f]{32}; Path=/; Max-Age=31536000; HttpOnly" +
                                                (c.secure ? "; Secure" : "") + "; SameSite=Lax"));
  }
}

// allowed is the return value and sets is whether a Set-Cookie header appears; they part on the
// valid cookie, which gives true without a header. The foreign origin is refused before the cookie
// is read, so nothing is set.
TEST(Sessions, EnsureVisitor) {
  Core core(std::make_shared<FakeRegistry>(), "local", NewOrigins({std::string(kAllowed)}));
  struct Case {
    const char* name;
    http::Request r;
    bool allowed;
    bool sets;
  } cases[] = {
      {"no cookie", With("POST", "/auth/visitor", {{"Host", "localhost"}}), true, true},
      {"valid cookie kept",
       With("POST", "/auth/visitor", {{"Host", "localhost"}, {"Cookie", "ot_visitor_local=" + std::string(kVisitor)}}),
       true, false},
      {"invalid cookie replaced",
       With("POST", "/auth/visitor", {{"Host", "localhost"}, {"Cookie", "ot_visitor_local=zz"}}), true, true},
      {"allowed origin", With("POST", "/auth/visitor", {{"Host", "localhost"}, {"Origin", std::string(kAllowed)}}),
       true, true},
      {"foreign origin", With("POST", "/auth/visitor", {{"Host", "localhost"}, {"Origin", "http://evil.example"}}),
       false, false},
  };
  for (const Case& c : cases) {
    http::Recorder rec;
    EXPECT_EQ(core.EnsureVisitor(rec, c.r), c.allowed) << c.name;
    EXPECT_EQ(rec.Headers().Has("Set-Cookie"), c.sets) << c.name;
  }
}

// Follows a credential to both of its ends, the record the handler sees and the last call to the
// fake registry. "dev" is the user the fake reports when it accepts no credential. The session
// cookie counts on the session paths alone, so the same cookie gives "bob" on /user and "dev" on
// /scenarios.
TEST(Middleware, CredentialsPresented) {
  Served s;
  struct Case {
    const char* name;
    http::Request r;
    std::string user;        // who the request ran as
    std::string credential;  // "bearer:<token>", "cookie:<value>" or "none"
    // Differs from credential when a bearer token comes with a cookie: on /auth/session alice's
    // token decides the user while the session stays bob's cookie.
    std::string session;
  } cases[] = {
      {"bearer", With("GET", "/scenarios", {{"Authorization", "Bearer tok-alice"}}), "alice", "bearer:tok-alice",
       "none"},
      {"cookie off its paths", With("GET", "/scenarios", {{"Cookie", "ot_session_local=cookie-bob"}}), "dev", "none",
       "none"},
      {"cookie on /user", With("GET", "/user", {{"Cookie", "ot_session_local=cookie-bob"}}), "bob", "cookie:cookie-bob",
       "cookie:cookie-bob"},
      {"cookie on /chat/commands", With("GET", "/chat/commands", {{"Cookie", "ot_session_local=cookie-bob"}}), "bob",
       "cookie:cookie-bob", "cookie:cookie-bob"},
      {"cookie on /workflows/x", With("GET", "/workflows/x", {{"Cookie", "ot_session_local=cookie-bob"}}), "bob",
       "cookie:cookie-bob", "cookie:cookie-bob"},
      {"cookie not on /workflowsx", With("GET", "/workflowsx", {{"Cookie", "ot_session_local=cookie-bob"}}), "dev",
       "none", "none"},
      {"bearer wins on /auth/",
       With("POST", "/auth/session",
            {{"Authorization", "Bearer tok-alice"}, {"Cookie", "ot_session_local=cookie-bob"}}),
       "alice", "bearer:tok-alice", "cookie:cookie-bob"},
      {"foreign POST runs anonymous",
       With("POST", "/user", {{"Origin", "http://evil.example"}, {"Cookie", "ot_session_local=cookie-bob"}}), "dev",
       "none", "none"},
      {"allowed POST uses the cookie",
       With("POST", "/user", {{"Origin", std::string(kAllowed)}, {"Cookie", "ot_session_local=cookie-bob"}}), "bob",
       "cookie:cookie-bob", "cookie:cookie-bob"},
      {"other namespace's cookie", With("GET", "/user", {{"Cookie", "ot_session=cookie-bob"}}), "dev", "none", "none"},
      {"refused token goes on anonymous", With("GET", "/user", {{"Authorization", "Bearer nope"}}), "dev",
       "bearer:nope", "none"},
  };
  auto describe = [](const auth::Credential& c) -> std::string {
    if (auto* b = std::get_if<auth::Bearer>(&c)) return "bearer:" + b->token;
    if (auto* k = std::get_if<auth::SessionCookie>(&c)) return "cookie:" + k->value;
    return "none";
  };
  for (const Case& c : cases) {
    // Without the reset, a row whose handler did not run would pass on the caller left by the row
    // before.
    s.seen.reset();
    http::Recorder rec = s.Serve(c.r);
    ASSERT_TRUE(s.seen) << c.name;
    EXPECT_EQ(rec.Body(), "ran") << c.name;
    EXPECT_EQ(UserOf(s.seen->caller), c.user) << c.name;
    EXPECT_EQ(describe(s.seen->cred), c.credential) << c.name;
    EXPECT_EQ(describe(s.seen->session), c.session) << c.name;
    EXPECT_EQ(describe(s.registry->auth_calls().back().credential), c.credential) << c.name;
  }
}

TEST(Middleware, VisitorCookieReachesTheRegistry) {
  Served s;
  // The visitor cookie is not tied to the session paths, so /scenarios serves here.
  s.Serve(With("GET", "/scenarios", {{"Cookie", "ot_visitor_local=" + std::string(kVisitor)}}));
  ASSERT_TRUE(s.registry->auth_calls().back().visitor);
  EXPECT_EQ(s.registry->auth_calls().back().visitor->String(), kVisitor);
  EXPECT_THAT(s.seen->caller, ::testing::VariantWith<models::ByToken>(::testing::_));
  s.Serve(With("GET", "/scenarios", {{"Cookie", "ot_visitor_local=short"}}));
  EXPECT_FALSE(s.registry->auth_calls().back().visitor);
  // A foreign POST carries no cookies at all, the visitor's included.
  s.Serve(
      With("POST", "/x", {{"Origin", "http://evil.example"}, {"Cookie", "ot_visitor_local=" + std::string(kVisitor)}}));
  EXPECT_FALSE(s.registry->auth_calls().back().visitor);
}

// The key decides whether a request is a guest's, and the lab must come from the same place as the
// key. A header key with guest_lab in the query leaves the lab text empty, which fails to parse
// just as "not-a-lab" does; without a key the lab is ignored and no error is kept.
TEST(Middleware, GuestLinks) {
  Served s;
  std::string lab = "00000000-0000-4000-9000-000000000001";
  struct Case {
    const char* name;
    http::Request r;
    bool guest;
    bool guest_error;
  } cases[] = {
      {"headers", With("GET", "/x", {{"X-Guest-Key", "k1"}, {"X-Guest-Lab", lab}}), true, false},
      {"query", With("GET", "/x?guest_key=k1&guest_lab=" + lab, {}), true, false},
      {"key header, lab only in the query", With("GET", "/x?guest_lab=" + lab, {{"X-Guest-Key", "k1"}}), false, true},
      {"malformed lab", With("GET", "/x", {{"X-Guest-Key", "k1"}, {"X-Guest-Lab", "not-a-lab"}}), false, true},
      {"no key", With("GET", "/x", {{"X-Guest-Lab", lab}}), false, false},
  };
  for (const Case& c : cases) {
    s.Serve(c.r);
    ASSERT_TRUE(s.seen) << c.name;
    EXPECT_EQ(std::holds_alternative<models::ByGuestLink>(s.seen->caller), c.guest) << c.name;
    EXPECT_EQ(s.seen->guestErr.has_value(), c.guest_error) << c.name;
    if (c.guest) {
      const auto& g = std::get<models::ByGuestLink>(s.seen->caller);
      EXPECT_EQ(g.LabID.String(), lab);
      EXPECT_EQ(g.Key, "k1");
    }
  }
}

TEST(Middleware, UnavailableSignInStopsTheRequest) {
  Served s;
  s.seen.reset();
  // The path must be a session path, or the cookie would be ignored and the fake would not be
  // asked about it. The value "unavailable" makes the fake report that the check failed.
  http::Recorder rec = s.Serve(With("GET", "/user", {{"Cookie", "ot_session_local=unavailable"}}));
  EXPECT_FALSE(s.seen);
  EXPECT_EQ(rec.Code(), 503);
  EXPECT_EQ(rec.Body(), "{\"error\":\"the sign-in could not be checked; try again\"}\n");
  ASSERT_EQ(s.lines.size(), 1u);
  EXPECT_THAT(s.lines[0], HasSubstr("ERROR auth: a session cookie could not be checked error="));
  EXPECT_THAT(s.lines[0], HasSubstr("session platform timeout"));
}

TEST(Middleware, WithoutARecordTheCallerIsAnonymousByToken) {
  // A context the middleware has not touched. The user is "" rather than "dev", since no registry
  // was asked.
  RequestCaller none = callerFromContext(Context::Background());
  EXPECT_EQ(UserOf(none.caller), "");
  EXPECT_TRUE(std::holds_alternative<auth::NoCredential>(none.cred));
  EXPECT_FALSE(none.guestErr);
}

TEST(Core, RegistersListenersThatPublish) {
  auto registry = std::make_shared<FakeRegistry>();
  auto core = std::make_unique<Core>(registry, "", NewOrigins({}));
  models::ScenarioID id = *models::ParseScenarioID("00000000-0000-4000-8000-000000000001");
  Subscription sub = core->Subscribe(id.String());
  // The test plays the registry here and calls the listeners that the Core's constructor
  // installed.
  registry->on_change(models::ScenarioChanged{models::LabID{}, id, models::ScenarioAspectFiles});
  registry->on_progress(4, id);
  std::vector<std::string> types;
  while (auto e = sub.Events->TryReceive()) types.push_back(e->Type);
  // Two reports give three events, as a report can expand into more than one; the order is that of
  // publishing.
  EXPECT_EQ(types, (std::vector<std::string>{"scenario-updated", "scenario-updated", "scenario-opening"}));
  sub.Unsubscribe();
  // A report that arrives after the core is gone finds the broker still alive.
  core.reset();
  // There is no value to compare: the check is that the call does not reach into the destroyed
  // Core.
  registry->on_change(models::ScenarioChanged{models::LabID{}, id, models::ScenarioAspectFiles});
}

TEST(Core, WithoutARegistryRoutesAnswerUnavailable) {
  Core core(std::make_shared<FakeRegistry>(), "", NewOrigins({}));
  http::Recorder rec;
  EXPECT_EQ(core.LabOrAnswer(rec), nullptr);
  EXPECT_EQ(rec.Code(), 503);
  EXPECT_EQ(rec.Body(), "{\"error\":\"the laboratory is not available\"}\n");
}

TEST(Origins, TrimsAndDropsEmptyEntries) {
  Origins o = NewOrigins({" http://a.example ", "", "  ", "http://b.example"});
  EXPECT_EQ(o.Set(), (std::set<std::string, std::less<>>{"http://a.example", "http://b.example"}));
  EXPECT_TRUE(o.Allows("http://a.example"));
  // A different case or a trailing slash makes another origin, so entries must be written as
  // browsers send them, with no path.
  EXPECT_FALSE(o.Allows("http://A.example"));
  EXPECT_FALSE(o.Allows("http://a.example/"));
}

}  // namespace
}  // namespace ot::apicore
