/*
 * Tests the route table through real requests: TableOf registers patterns whose handlers echo what
 * they were given, Serve runs one request into a Recorder, and the tests compare status, body and
 * headers. Since the body opens with the pattern that answered, a test can tell which route won
 * and not just that one did. The last test covers how a Request reads its query and cookies,
 * without a table.
 */
#include "base/http/mux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/testing/status_matchers.h"

using ot::testing::IsOk;

namespace ot::http {
namespace {

using ::testing::HasSubstr;

// Three wildcards open each route built on this, so every echoed body has at least one value after
// the pattern.
constexpr std::string_view kS = "/scenarios/{lab}/{workbench}/{scenario}";

std::string S(std::string_view rest) { return std::string(kS) + std::string(rest); }

// A table whose handlers answer with their own pattern and the path values they saw.
Mux TableOf(const std::vector<std::string>& patterns) {
  Mux mux;
  for (const std::string& pattern : patterns) {
    // The handler holds its own copy of the pattern, because it runs after this function has
    // returned and the caller's list may be gone.
    EXPECT_THAT(mux.Handle(pattern,
                           [pattern](ResponseWriter& w, const Request& r) {
                             std::string body = pattern;
                             for (const auto& [k, v] : r.PathValues) body += " " + k + "=" + v;
                             (void)w.Write(body);
                           }),
                IsOk())
        << pattern;
  }
  return mux;
}

Recorder Serve(const Mux& mux, std::string method, std::string target) {
  Recorder rec;
  mux.ServeHTTP(rec, NewRequest(std::move(method), std::move(target)));
  return rec;
}

TEST(Mux, MostSpecificPatternWins) {
  // "{type}" is registered before the literal "entities", so a table that took the first match
  // would fail the first case.
  Mux mux = TableOf({
      "GET " + S("/experiment/{type}"),
      "GET " + S("/experiment/entities"),
      "POST " + S("/experiment/export"),
      "GET " + S("/experiment/{type}/{entityId}/actions"),
      "GET " + S("/experiment/{kind}/{entity}/{file}"),
      "GET " + S(""),
  });
  struct Case {
    std::string method, target, pattern;
  } cases[] = {
      {"GET", "/scenarios/l/w/s/experiment/entities", "GET " + S("/experiment/entities")},
      {"GET", "/scenarios/l/w/s/experiment/cells", "GET " + S("/experiment/{type}")},
      // Only POST registers export there, so a GET reaches the entity-type route.
      {"GET", "/scenarios/l/w/s/experiment/export", "GET " + S("/experiment/{type}")},
      {"GET", "/scenarios/l/w/s/experiment/cells/7/actions", "GET " + S("/experiment/{type}/{entityId}/actions")},
      {"GET", "/scenarios/l/w/s/experiment/cells/7/report.html", "GET " + S("/experiment/{kind}/{entity}/{file}")},
      {"HEAD", "/scenarios/l/w/s", "GET " + S("")},
  };
  for (const Case& c : cases) {
    Recorder rec = Serve(mux, c.method, c.target);
    EXPECT_EQ(rec.Code(), 200) << c.target;
    // The blank after the pattern matters: without it the pattern ending in "{scenario}" would
    // also be a prefix of every longer one.
    EXPECT_THAT(rec.Body(), ::testing::StartsWith(c.pattern + " ")) << c.method << " " << c.target;
  }
}

TEST(Mux, ValuesAreDecodedPerSegment) {
  Mux mux = TableOf({"GET /files/{name}", "GET /q/{a}/{b}"});
  EXPECT_EQ(Serve(mux, "GET", "/files/a%2Fb").Body(), "GET /files/{name} name=a/b");
  EXPECT_EQ(Serve(mux, "GET", "/files/a%20b?x=1").Body(), "GET /files/{name} name=a b");
  // A bare "/" makes three segments. The two-segment pattern no longer fits, and "/q/{a}/{b}"
  // fails on its first literal.
  EXPECT_EQ(Serve(mux, "GET", "/files/a/b").Code(), 404);
}

TEST(Mux, UncleanPathsNeverMatch) {
  Mux mux = TableOf({"GET /a/{x}/c", "GET /a/{x}", "GET /c"});
  // Several of these would hit a route if they were tidied first: "/a/b/../c" would become "/a/c"
  // and match "/a/{x}", and "//c" would become "/c". The last two lack the leading "/".
  for (const char* target : {"/a/b/../c", "/a//c", "/a/./c", "/a/b/", "//c", "/a/%2e%2e", "/a/%zz", "a/b", ""}) {
    EXPECT_EQ(Serve(mux, "GET", target).Code(), 404) << target;
  }
}

TEST(Mux, WrongMethodAnswers405WithAllow) {
  Mux mux = TableOf({"GET /things/{id}", "DELETE /things/{id}", "POST /things"});
  Recorder rec = Serve(mux, "PUT", "/things/1");
  EXPECT_EQ(rec.Code(), 405);
  // HEAD comes from the GET route. POST is absent because "/things" has one segment and the target
  // has two.
  EXPECT_EQ(rec.SentHeaders().Get("Allow"), "DELETE, GET, HEAD");
  Recorder missing = Serve(mux, "GET", "/nothing");
  EXPECT_EQ(missing.Code(), 404);
  EXPECT_EQ(missing.Body(), "404 page not found\n");
}

TEST(Mux, AmbiguousOrRepeatedPatternsAreRefused) {
  struct Case {
    std::string first, second;
    bool refused;
  } cases[] = {
      {"GET /a/{x}/c", "GET /a/b/{y}", true},  // each more specific at one segment
      {"GET /a/{x}", "GET /a/{y}", true},      // the same pattern under other names
      {"GET /a/b", "GET /a/b", true},           {"GET /a/{x}", "GET /a/b", false},
      {"GET /a/{x}/c", "POST /a/b/{y}", false},  // different methods never meet
      {"GET /a/b/{x}", "GET /a/c/{x}", false},   // disjoint literals
      {"GET /a/{x}", "GET /a/{x}/b", false},
  };
  for (const Case& c : cases) {
    // A new table for each pair, so that patterns of earlier cases cannot cause the conflict.
    Mux mux;
    ASSERT_THAT(mux.Handle(c.first, NotFound), IsOk());
    Status second = mux.Handle(c.second, NotFound);
    EXPECT_EQ(!second.ok(), c.refused) << c.first << " / " << c.second;
    if (!second.ok()) {
      EXPECT_THAT(second.error().message(), HasSubstr("conflicts with"));
    }
  }
  // Each breaks a different rule: no blank, no leading "/", an empty segment, a repeated name, an
  // empty name, and braces inside a literal.
  for (const char* bad : {"/no-method", "GET no-slash", "GET /a//b", "GET /{x}/{x}", "GET /{}", "GET /a{b}"}) {
    Mux mux;
    EXPECT_FALSE(mux.Handle(bad, NotFound).ok()) << bad;
  }
}

TEST(Request, QueryAndCookies) {
  Request r = NewRequest("GET", "/p?a=1&b=x+y&a=2&c=%41&bad=%zz&empty=");
  EXPECT_EQ(r.EscapedPath(), "/p");
  EXPECT_EQ(r.QueryValues("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r.Query("b"), "x y");
  EXPECT_EQ(r.Query("c"), "A");
  // A value with a malformed escape reads as empty, and the rest of the query still parses.
  EXPECT_EQ(r.Query("bad"), "");
  EXPECT_EQ(r.QueryValues("empty"), (std::vector<std::string>{""}));
  r.Headers.Add("Cookie", "a=1; ot_session=abc; flag");
  r.Headers.Add("Cookie", "ot_session=second; q=\"quoted\"");
  // The first cookie of a name wins, even across two Cookie headers; "flag" has no "=" and so
  // counts as no cookie.
  EXPECT_EQ(r.Cookie("ot_session"), "abc");
  EXPECT_EQ(r.Cookie("q"), "quoted");
  EXPECT_EQ(r.Cookie("flag"), std::nullopt);
  EXPECT_EQ(r.Cookie("none"), std::nullopt);
}

}  // namespace
}  // namespace ot::http
