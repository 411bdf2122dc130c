/*
 * Drives the guards, RequestActor and RequestObjects through a real mux and the core's middleware,
 * with a FakeRegistry in place of the laboratory. A test registers its routes on the fixture,
 * sends GETs with Get, and checks the recorded status and body. The fake registry keeps the
 * targets it was asked for and fails with the errors a test plants in it. Handlers write a short
 * marker such as "ran", so the body shows whether they were reached.
 */
#include "endpoints/api/apicore/targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/mux.h"
#include "base/http/recorder.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/fake_registry_test.h"

namespace ot::apicore {
namespace {

using testing::FakeRegistry;
using ::testing::StartsWith;

constexpr std::string_view kPattern = "GET /scenarios/{lab}/{workbench}/{scenario}";

// Members are built in declaration order: core needs registry, and served is made from core's
// middleware, so neither may move above what it uses.
struct Fixture {
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  Core core{registry, "", NewOrigins({})};
  http::Mux mux;
  int ran = 0;
  // The lambda reaches the mux through this when a request arrives, so routes added after
  // construction are served; the fixture must therefore stay where it was built.
  http::Handler served =
      core.Middleware([this](http::ResponseWriter& w, const http::Request& r) { mux.ServeHTTP(w, r); });

  http::Recorder Get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request r = http::NewRequest("GET", std::move(target));
    r.Headers.Set("Host", "127.0.0.1:1");
    for (auto& [k, v] : headers) r.Headers.Add(k, v);
    http::Recorder rec;
    served(rec, r);
    return rec;
  }
};

TEST(GuardSlugs, RefusesMalformedSlugsAndGuestLabsBeforeTheHandler) {
  Fixture f;
  ASSERT_TRUE(f.mux
                  .Handle(kPattern, GuardSlugs([&](http::ResponseWriter& w, const http::Request&) {
                            ++f.ran;
                            (void)w.Write("ran");
                          }))
                  .ok());
  // The body is compared by its start, since the text after a prefix such as "invalid scenario
  // path: " comes from the slug parser.
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body_start;
  } cases[] = {
      {"capital in the scenario slug", "/scenarios/acme/dev/Farm", {}, 400, "{\"error\":\"invalid scenario path: "},
      {"reserved lab slug",
       "/scenarios/admin/dev/farm",
       {},
       400,
       "{\"error\":\"invalid scenario path: invalid lab slug"},
      {"guest key with a malformed lab",
       "/scenarios/acme/dev/farm",
       {{"X-Guest-Key", "k"}, {"X-Guest-Lab", "x"}},
       400,
       "{\"error\":\"invalid lab id"},
      {"valid", "/scenarios/acme/dev/farm", {}, 200, "ran"},
  };
  for (const Case& c : cases) {
    // Reset for each case: ran must be 1 for the 200 case and 0 for the refusals, which proves
    // that the guard stopped before the handler.
    f.ran = 0;
    http::Recorder rec = f.Get(c.target, c.headers);
    EXPECT_EQ(rec.Code(), c.status) << c.name;
    EXPECT_THAT(rec.Body(), StartsWith(c.body_start)) << c.name;
    EXPECT_EQ(f.ran, c.status == 200 ? 1 : 0) << c.name;
  }
}

TEST(GuardIDs, UnknownIdsAnswerPlainNotFound) {
  Fixture f;
  auto ok = [](http::ResponseWriter& w, const http::Request&) { (void)w.Write("ran"); };
  ASSERT_TRUE(f.mux.Handle("GET /labs/{lab}", GuardLabID(ok)).ok());
  ASSERT_TRUE(f.mux.Handle("GET /workbenches/{workbench}", GuardWorkbenchID(ok)).ok());
  // Both parsers accept this id, whereas the slugs "acme" and "dev" in the cases below are no ids
  // and must end in 404.
  std::string id = "00000000-0000-4000-9000-000000000001";
  struct Case {
    std::string target;
    int status;
  } cases[] = {{"/labs/" + id, 200}, {"/labs/acme", 404}, {"/workbenches/" + id, 200}, {"/workbenches/dev", 404}};
  for (const Case& c : cases) {
    http::Recorder rec = f.Get(c.target);
    EXPECT_EQ(rec.Code(), c.status) << c.target;
    // The refusal is plain text, not the JSON error envelope that GuardSlugs and RequestActor
    // answer with.
    EXPECT_EQ(rec.Body(), c.status == 200 ? "ran" : "404 page not found\n") << c.target;
  }
}

TEST(RequestActor, TargetsAndFailures) {
  Fixture f;
  // Outlives the request so that the checks below can look at the actor the handler obtained.
  std::optional<models::Actor> actor;
  ASSERT_TRUE(f.mux
                  .Handle(kPattern,
                          [&](http::ResponseWriter& w, const http::Request& r) {
                            actor = RequestActor(f.core, w, r, ScenarioTarget);
                            if (!actor) return;
                            (void)w.Write("actor");
                          })
                  .ok());
  ASSERT_TRUE(f.mux
                  .Handle("GET /experiment/{lab}/{workbench}/{scenario}",
                          [&](http::ResponseWriter& w, const http::Request& r) {
                            std::optional<registry::LabObjects> objects =
                                RequestObjects(f.core, w, r, ExperimentTarget);
                            if (!objects) return;
                            (void)w.Write("objects");
                          })
                  .ok());
  ASSERT_TRUE(f.mux
                  .Handle("GET /me",
                          [&](http::ResponseWriter& w, const http::Request& r) {
                            if (!RequestActor(f.core, w, r, CallerTarget)) return;
                            (void)w.Write("me");
                          })
                  .ok());

  // An unguarded route answers a bad slug as a record that does not exist.
  http::Recorder bad = f.Get("/scenarios/a/b/C");
  EXPECT_EQ(bad.Code(), 404);
  EXPECT_EQ(bad.Body(), "{\"error\":\"scenario a/b/C: laboratory record not found\"}\n");
  // No target reached the registry: ScenarioTarget failed first, so RequestActor answered without
  // calling CreateActor.
  EXPECT_TRUE(f.registry->targets().empty());

  http::Recorder ok = f.Get("/scenarios/acme/dev/farm", {{"Authorization", "Bearer tok-alice"}});
  EXPECT_EQ(ok.Body(), "actor");
  ASSERT_TRUE(actor);
  EXPECT_EQ(actor->Principal().UserID(), "alice");
  // std::get throws if the newest target is of another type, so this line also checks which
  // alternative of the variant arrived.
  const access::FriendlyScenario target = std::get<access::FriendlyScenario>(f.registry->targets().back());
  EXPECT_EQ(target.LabSlug.String(), "acme");
  EXPECT_EQ(target.WorkbenchSlug.String(), "dev");
  EXPECT_EQ(target.ScenarioSlug.String(), "farm");

  EXPECT_EQ(f.Get("/experiment/acme/dev/farm").Body(), "objects");
  EXPECT_TRUE(std::holds_alternative<access::FriendlyExperiment>(f.registry->targets().back()));
  EXPECT_EQ(f.Get("/me").Body(), "me");
  EXPECT_TRUE(std::holds_alternative<access::CallerOnly>(f.registry->targets().back()));

  // actor_error fails the first registry call and objects_error the second, which only the
  // /experiment route makes. The wrapped ErrNotFound must still give 404.
  struct Case {
    const char* name;
    std::optional<Error> actor_error, objects_error;
    std::string target;
    int status;
  } cases[] = {
      {"no such scenario", Error::Wrap(Error::From(models::ErrNotFound), "scenario acme/dev/farm"), std::nullopt,
       "/scenarios/acme/dev/farm", 404},
      {"shutting down", Error::From(registry::ErrShuttingDown), std::nullopt, "/me", 503},
      {"no experiment", std::nullopt, Error::From(models::ErrNotFound), "/experiment/acme/dev/farm", 404},
      {"limit", std::nullopt, Error::Typed(LimitError{4}), "/experiment/acme/dev/farm", 503},
  };
  for (const Case& c : cases) {
    // Both are set each round, nullopt included; otherwise the shutting-down error would stay and
    // turn the next case's 404 into a 503.
    f.registry->actor_error = c.actor_error;
    f.registry->objects_error = c.objects_error;
    http::Recorder rec = f.Get(c.target);
    EXPECT_EQ(rec.Code(), c.status) << c.name;
    EXPECT_THAT(rec.Body(), StartsWith("{\"error\":")) << c.name;  // nothing written after the error body
    EXPECT_THAT(rec.Body(), ::testing::EndsWith("}\n")) << c.name;
  }
}

}  // namespace
}  // namespace ot::apicore
