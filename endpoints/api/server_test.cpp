/*
 * Sends requests to a Server in memory and checks status, body, headers and the log lines it
 * writes. The fixture builds the server over a fake registry in a development namespace, so the
 * groups that need a real registry are absent and the local origins are allowed. Tests add routes
 * through Handle before they serve, which lets them provoke failing answers at will. The choice of
 * allowed origins is tested apart from the server, as a table over CORSOrigins.
 */
#include "endpoints/api/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/http/recorder.h"
#include "endpoints/api/apicore/fake_registry_test.h"
#include "endpoints/api/apicore/respond.h"

namespace ot::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kDevOrigin = "http://localhost:5173";

// The member order matters: the logger writes to `lines` under `mu`, and the server keeps a
// pointer to the logger. Members are destroyed in reverse, so the server goes first while the
// things it uses still exist.
struct Fixture {
  std::vector<std::string> lines;
  std::mutex mu;
  log::Logger logger{[this](std::string_view line) {
    std::lock_guard lock(mu);
    // The line arrives as a view, so it is copied into a string to be kept for the checks.
    lines.emplace_back(line);
  }};
  // A development namespace, so that the local development origins are allowed.
  Server server{std::make_shared<apicore::testing::FakeRegistry>(), "1.2.3", "dev-test", &logger};

  http::Recorder Serve(std::string method, std::string target,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request r = http::NewRequest(std::move(method), std::move(target));
    r.Headers.Set("Host", "127.0.0.1:47615");
    // Add, not Set, so a test can send the same header twice.
    for (auto& [k, v] : headers) r.Headers.Add(k, v);
    http::Recorder rec;
    server.ServeHTTP(rec, r);
    return rec;
  }
};

// Covers the routes that need no registry, plus one path that is not registered. The server gets
// no commands, so the list is null and not an empty array.
TEST(Server, OwnRoutes) {
  Fixture f;
  struct Case {
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"/health", 200, "{\"status\":\"ok\"}\n"},
      {"/version", 200, "{\"version\":\"1.2.3\"}\n"},
      {"/chat/commands", 200, "{\"commands\":null}\n"},
      {"/workflows", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    http::Recorder rec = f.Serve("GET", c.target);
    EXPECT_EQ(rec.Code(), c.status) << c.target;
    EXPECT_EQ(rec.Body(), c.body) << c.target;
  }
  EXPECT_EQ(f.Serve("GET", "/health").SentHeaders().Get("Content-Type"), "application/json");
  // The table includes a 404, so this also shows that an unknown path is not logged.
  EXPECT_THAT(f.lines, IsEmpty());
}

// Puts a GET beside a retired POST on the same path. Without the retired entry the table would
// answer that POST with 405, because the path exists for another method.
TEST(Server, RetiredRoutesAnswer404EvenBesideOtherMethods) {
  Fixture f;
  ASSERT_TRUE(f.server
                  .Handle("GET /scenarios/{lab}/{workbench}/{scenario}/experiment/documents",
                          [](http::ResponseWriter& w, const http::Request&) { (void)w.Write("list"); })
                  .ok());
  EXPECT_EQ(f.Serve("GET", "/scenarios/a/b/c/experiment/documents").Body(), "list");
  for (std::string_view pattern : kRemovedRoutes) {
    // Turns a pattern into a request target: the method and the space are cut off and the
    // placeholders filled in. "POST /scenarios/{lab}/{workbench}/{scenario}/agent/edit" becomes
    // "/scenarios/a/b/c/agent/edit"; patterns without placeholders stay as they are.
    std::string target(pattern.substr(pattern.find(' ') + 1));
    for (auto [from, to] : {std::pair{"{lab}", "a"}, {"{workbench}", "b"}, {"{scenario}", "c"}}) {
      if (size_t at = target.find(from); at != std::string::npos) target.replace(at, std::string_view(from).size(), to);
    }
    http::Recorder rec = f.Serve("POST", target);
    EXPECT_EQ(rec.Code(), 404) << target;
    EXPECT_EQ(rec.Body(), "404 page not found\n") << target;
  }
  // A group cannot bring a retired route back.
  EXPECT_FALSE(f.server.Handle(kRemovedRoutes[0], http::NotFound).ok());
}

// The CORS step runs before the route table, so even a path without a route gets 204 instead of
// 404.
TEST(Server, PreflightFromAnAllowedOriginForAnyPath) {
  Fixture f;
  for (const char* target : {"/health", "/no/such/route", "/scenarios/a/b/c"}) {
    http::Recorder rec = f.Serve("OPTIONS", target, {{"Origin", std::string(kDevOrigin)}});
    EXPECT_EQ(rec.Code(), 204) << target;
    EXPECT_EQ(rec.Body(), "");
    const http::Header& h = rec.SentHeaders();
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), kDevOrigin);
    EXPECT_EQ(h.Get("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(h.Get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(h.Get("Access-Control-Allow-Headers"), "Content-Type, Accept, Authorization, X-Guest-Lab, X-Guest-Key");
    EXPECT_EQ(h.Get("Access-Control-Max-Age"), "86400");
    // Exactly one value: the header is neither missing nor added twice.
    EXPECT_THAT(h.Values("Vary"), ElementsAre("Origin"));
  }
  // Preflights end before the logging writer is set up.
  EXPECT_THAT(f.lines, IsEmpty());
}

// Without an allowed origin, OPTIONS is an ordinary request: /health is registered for GET and
// gives 405, an unknown path gives 404. Origins must match exactly, so other letter case or a
// trailing slash is refused, yet the GET itself is still served.
TEST(Server, OtherOriginsGetNoCORSHeaders) {
  Fixture f;
  struct Case {
    const char* method;
    const char* target;
    std::string origin;
    int status;
    bool cors;
  } cases[] = {
      {"OPTIONS", "/health", "http://evil.example", 405, false},
      {"OPTIONS", "/health", "", 405, false},
      {"OPTIONS", "/nowhere", "", 404, false},
      {"GET", "/health", "http://evil.example", 200, false},
      {"GET", "/health", "http://LOCALHOST:5173", 200, false},
      {"GET", "/health", "http://localhost:5173/", 200, false},
      {"GET", "/health", std::string(kDevOrigin), 200, true},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty origin in the table means that no Origin header is sent, not a header with an empty
    // value.
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    http::Recorder rec = f.Serve(c.method, c.target, headers);
    EXPECT_EQ(rec.Code(), c.status) << c.method << " " << c.origin;
    EXPECT_EQ(rec.SentHeaders().Has("Access-Control-Allow-Origin"), c.cors) << c.method << " " << c.origin;
    // Vary follows the same condition: a request from an origin that is not allowed gets none.
    EXPECT_EQ(rec.SentHeaders().Has("Vary"), c.cors);
    EXPECT_EQ(rec.SentHeaders().Get("Access-Control-Allow-Credentials"), c.cors ? "true" : "");
  }
}

TEST(Server, LogsFailedAnswers) {
  Fixture f;
  // ASSERT_TRUE returns from the lambda alone, so after a failed registration the test records the
  // failure and carries on.
  auto route = [&](const char* pattern, http::Handler h) { ASSERT_TRUE(f.server.Handle(pattern, std::move(h)).ok()); };
  route("GET /busy", [](http::ResponseWriter& w, const http::Request&) {
    w.Headers().Set("Retry-After", "15");
    apicore::WriteError(w, 503, "the server is shutting down; try again in a moment");
  });
  route("POST /broken",
        [](http::ResponseWriter& w, const http::Request&) { apicore::WriteError(w, 500, "disk on fire"); });
  // The body kept for the log is measured in whole writes: the first, of 3,000 bytes, is kept
  // entire although it passes 1,024, and the next one is dropped.
  route("GET /big", [](http::ResponseWriter& w, const http::Request&) {
    w.WriteHeader(500);
    (void)w.Write(std::string(3000, 'a'));
    (void)w.Write("second chunk");
  });
  // After 1,000 bytes the mark is not yet reached, so the write of 100 is still taken, making
  // 1,100; the final "d" comes too late.
  route("GET /crossing", [](http::ResponseWriter& w, const http::Request&) {
    w.WriteHeader(502);
    (void)w.Write(std::string(1000, 'b'));
    (void)w.Write(std::string(100, 'c'));  // crosses 1,024: kept whole
    (void)w.Write("d");                    // after the mark: not kept
  });
  // Writes without setting a status, which counts as 200 and must not be logged.
  route("GET /implicit", [](http::ResponseWriter& w, const http::Request&) { (void)w.Write("fine"); });
  route("GET /teapot", [](http::ResponseWriter& w, const http::Request&) { apicore::WriteError(w, 418, "no"); });

  f.Serve("GET", "/busy");
  f.Serve("POST", "/broken");
  f.Serve("GET", "/nowhere");
  f.Serve("PUT", "/busy");
  f.Serve("GET", "/implicit");
  f.Serve("GET", "/teapot");
  // Six requests, two lines: the 404, the 405 for PUT on /busy, the implicit 200 and the 418 are
  // below 500.
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_THAT(f.lines[0], HasSubstr(" WARN api 503 method=GET path=/busy error="));
  EXPECT_THAT(f.lines[0], HasSubstr("shutting down"));
  // The body's quotes are escaped inside the quoted field, and nothing follows the closing brace
  // because the body is trimmed before logging.
  EXPECT_THAT(
      f.lines[1],
      ::testing::EndsWith(" ERROR api 500 method=POST path=/broken error=\"{\\\"error\\\":\\\"disk on fire\\\"}\""));

  // Cleared so that the indexes below count from the second group of requests.
  f.lines.clear();
  f.Serve("GET", "/big");
  f.Serve("GET", "/crossing");
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_THAT(f.lines[0], ::testing::EndsWith("error=" + std::string(3000, 'a')));
  EXPECT_THAT(f.lines[1], HasSubstr(" ERROR api 502 "));
  EXPECT_THAT(f.lines[1], ::testing::EndsWith("error=" + std::string(1000, 'b') + std::string(100, 'c')));
}

// Fails on purpose on two paths that end in a guest key and on one that does not, since paths are
// logged just for answers of 500 and above.
TEST(Server, LogsNoGuestKey) {
  Fixture f;
  auto failing = [](http::ResponseWriter& w, const http::Request&) {
    apicore::WriteError(w, 500, "resolving the guest link: connection refused");
  };
  ASSERT_TRUE(f.server.Handle("GET /guest/{lab}/{key}", failing).ok());
  ASSERT_TRUE(f.server.Handle("DELETE /labs/{lab}/guest-links/{key}", failing).ok());
  ASSERT_TRUE(f.server.Handle("GET /labs/{lab}/guest-links", failing).ok());
  const std::string key = "abcdefgh-ijklmnop-qrstuvwx-yz234567";
  const std::string lab = "0badc0de-0000-4000-8000-000000000001";
  f.Serve("GET", "/guest/" + lab + "/" + key);
  f.Serve("DELETE", "/labs/" + lab + "/guest-links/" + key);
  f.Serve("GET", "/labs/" + lab + "/guest-links");
  ASSERT_EQ(f.lines.size(), 3u);
  // The space after "…" belongs to the check: it shows that the path field ends there and no part
  // of the key follows.
  EXPECT_THAT(f.lines[0], HasSubstr("path=/guest/" + lab + "/… "));
  EXPECT_THAT(f.lines[1], HasSubstr("path=/labs/" + lab + "/guest-links/… "));
  // This path ends in "guest-links" itself, so its last segment must stay readable.
  EXPECT_THAT(f.lines[2], HasSubstr("path=/labs/" + lab + "/guest-links "));
  // Searches the whole line, so the key may not turn up in another field either.
  for (const std::string& line : f.lines) EXPECT_THAT(line, Not(HasSubstr(key)));
}

// Checks the two inputs together: a set value decides alone whatever the namespace, and without
// one the namespace decides whether the local origins join the hosted ones. "develop" lacks the
// dash and gets the hosted list. A value of just commas and blanks allows nothing, while a blank
// one counts as unset.
TEST(CORSOrigins, FromTheEnvironmentAndTheNamespace) {
  std::set<std::string, std::less<>> hosted(std::begin(kHostedOrigins), std::end(kHostedOrigins));
  std::set<std::string, std::less<>> with_dev = hosted;
  with_dev.insert(std::begin(kDevOrigins), std::end(kDevOrigins));
  struct Case {
    const char* name;
    std::optional<std::string> env;
    const char* ns;
    std::set<std::string, std::less<>> want;
  } cases[] = {
      {"unset, dev- namespace", std::nullopt, "dev-alice", with_dev},
      {"unset, dev", std::nullopt, "dev", with_dev},
      {"unset, test-", std::nullopt, "test-ci", with_dev},
      {"unset, develop", std::nullopt, "develop", hosted},
      {"unset, local", std::nullopt, "local", hosted},
      {"blank is unset", std::string("   "), "dev-x", with_dev},
      {"one origin alone", std::string(" http://a.example "), "dev-x", {"http://a.example"}},
      {"list trimmed",
       std::string("http://a.example, ,http://b.example ,"),
       "local",
       {"http://a.example", "http://b.example"}},
      {"only commas and blanks", std::string(" , ,, "), "dev-x", {}},
  };
  // Compared as sets, so neither the order of the entries nor a repeated one matters.
  for (const Case& c : cases) EXPECT_EQ(CORSOrigins(c.env, c.ns).Set(), c.want) << c.name;
}

}  // namespace
}  // namespace ot::api
