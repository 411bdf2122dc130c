// The dataset and OpenAPI routes through the request core over the real registry, on a fresh
// application database of a PostgreSQL server the fixture starts, served by a loopback listener
// and asked with curl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/http/listener.h"
#include "base/http/mux.h"
#include "base/http/testcurl.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/apicore/registry.h"
#include "endpoints/api/codegen/handlers.h"
#include "endpoints/api/dataset/handlers.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::datasetapi {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::IsOk;

// Serves the routes over real HTTP: requests reach the listener, pass the core's middleware and
// are dispatched by the mux to handlers that refer to the core.
class RoutesTest : public registry::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    Started();
    core = std::make_unique<apicore::Core>(apicore::AdaptRegistry(reg), "local", apicore::NewOrigins({}));
    // An empty Procedures holds no callable functions, so the routes that depend on them are not
    // registered; no test here asks for one.
    dataset = std::make_unique<Handlers>(*core, Procedures{});
    openapi = std::make_unique<codegen::Handlers>(*core);
    ASSERT_THAT(dataset->RegisterRoutes(mux), IsOk());
    ASSERT_THAT(openapi->RegisterRoutes(mux), IsOk());
    served = core->Middleware([this](http::ResponseWriter& w, const http::Request& r) { mux.ServeHTTP(w, r); });
    // Port 0 lets the system choose a free port, so the base address can be built only after Bind
    // has returned the number.
    auto port = listener.Bind("127.0.0.1", 0);
    ASSERT_TRUE(port.ok());
    base = "http://127.0.0.1:" + std::to_string(*port);
    ASSERT_THAT(listener.Serve(served), IsOk());
  }
  void TearDown() override {
    // The listener stops first because its handler runs through the core and the mux; the registry
    // beneath the core is torn down last.
    listener.Stop();
    core.reset();
    RegistryTest::TearDown();
  }

  // The status and body of a GET with extra curl arguments.
  std::pair<int, std::string> Get(const std::string& path, std::vector<std::string> extra = {}) {
    // Curl prints the body, a newline and the status. A body of "{}\n" with status 404 arrives as
    // "{}\n\n404"; splitting at the last newline yields 404 and keeps the body's own newline,
    // which exact comparisons need.
    std::vector<std::string> args = {"-s", "-o", "-", "-w", "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(base + path);
    http::testcurl::Result r = http::testcurl::Run(args);
    const size_t nl = r.out.rfind('\n');
    // Status 0 matches no expectation, so output without a newline fails the test instead of
    // passing for an answer.
    if (nl == std::string::npos) return {0, r.out};
    return {std::atoi(r.out.c_str() + nl + 1), r.out.substr(0, nl)};
  }

  std::unique_ptr<apicore::Core> core;
  std::unique_ptr<Handlers> dataset;
  std::unique_ptr<codegen::Handlers> openapi;
  http::Mux mux;
  http::Handler served;
  http::Listener listener;
  std::string base;
};

TEST_F(RoutesTest, AScenarioWithoutExperimentHasNoDatabase) {
  // Ranges and conditions do not change an error answer.
  for (std::vector<std::string> extra : std::vector<std::vector<std::string>>{
           {}, {"-r", "0-3"}, {"-H", "Range: bytes=9-1"}, {"-H", "If-Modified-Since: Mon, 06 May 2024 07:08:09 GMT"}}) {
    // None of the four header sets may turn the 404 into a 206, 304 or 416.
    auto [status, body] = Get("/datasets/open/dev/herd", extra);
    EXPECT_EQ(status, 404) << body;
    EXPECT_EQ(body,
              "{\"error\":\"scenario " + herd.ID.String() + " has no experiment: laboratory record not found\"}\n");
  }
}

TEST_F(RoutesTest, ExperimentRoutesOfAScenarioWithoutExperimentAnswerTheExperimentMap) {
  for (const char* route : {"/openapi.json", "/openapi.yaml", "/dataset", "/osi", "/db"}) {
    auto [status, body] = Get(std::string("/scenarios/open/dev/herd/experiment") + route);
    // Any status from 400 up passes, so the routes may differ in code, but each body needs an
    // "error" key.
    EXPECT_GE(status, 400) << route;
    EXPECT_THAT(body, HasSubstr("\"error\"")) << route;
  }
}

TEST_F(RoutesTest, MalformedSlugsAreRefusedBeforeTheRegistry) {
  // Percent-encoding keeps each bad slug within one path segment; curl would collapse a literal
  // "../" before sending it.
  for (const char* path : {"/datasets/open/dev/Bad%20Slug", "/scenarios/open/dev/..%2Fx/experiment/openapi.json"}) {
    auto [status, body] = Get(path);
    EXPECT_EQ(status, 400) << path << " " << body;
  }
}

}  // namespace
}  // namespace ot::datasetapi
