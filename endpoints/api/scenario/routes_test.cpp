/*
 * Checks the scenario route table from three sides: against a fixed list of patterns, against what
 * the mux holds after registration, and against the guards that the paths call for. The first test
 * registers a real handler group over a fake registry and compares the result with the table's own
 * rows. The second needs no server, since it works out each guard from the pattern text. A route
 * that is added, moved or dropped must therefore change both the table and the list below.
 */
#include "endpoints/api/scenario/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http/mux.h"
#include "endpoints/api/apicore/fake_registry_test.h"
#include "endpoints/api/scenario/handlers.h"

namespace ot::scenario {
namespace {

// The group's table as the route list of the REST API fixes it, in its order.
constexpr std::string_view kWanted[] = {
    "GET /agent/config",
    "POST /scenarios/yaml",
    "POST /scenarios/bundle",
    "GET /scenarios",
    "GET /labs",
    "GET /labs/{lab}",
    "GET /labs/{lab}/workbenches",
    "GET /workbenches/{workbench}",
    "GET /workbenches/{workbench}/scenarios",
    "GET /scenario-templates",
    "POST /scenarios/new",
    "GET /scenarios/{lab}/{workbench}/{scenario}",
    "DELETE /scenarios/{lab}/{workbench}/{scenario}",
    "PUT /scenarios/{lab}/{workbench}/{scenario}",
    "POST /scenarios/{lab}/{workbench}/{scenario}/validate",
    "POST /scenarios/{lab}/{workbench}/{scenario}/context",
    "POST /scenarios/{lab}/{workbench}/{scenario}/model",
    "GET /scenarios/{lab}/{workbench}/{scenario}/yaml",
    "GET /scenarios/{lab}/{workbench}/{scenario}/files",
    "GET /scenarios/{lab}/{workbench}/{scenario}/files/content",
    "GET /scenarios/{lab}/{workbench}/{scenario}/docs/markdown",
    "PUT /scenarios/{lab}/{workbench}/{scenario}/docs/markdown",
    "GET /scenarios/{lab}/{workbench}/{scenario}/docs/{file}",
    "GET /scenarios/{lab}/{workbench}/{scenario}/theme",
    "PUT /scenarios/{lab}/{workbench}/{scenario}/theme",
    "GET /scenarios/{lab}/{workbench}/{scenario}/viz",
    "GET /scenarios/{lab}/{workbench}/{scenario}/export",
    "POST /scenarios/{lab}/{workbench}/{scenario}/assets",
    "POST /scenarios/{lab}/{workbench}/{scenario}/copy",
    "POST /scenarios/{lab}/{workbench}/{scenario}/rename",
    "GET /scenarios/{lab}/{workbench}/{scenario}/experiment/model",
    "GET /templates/examples",
    "GET /user",
    "PUT /user/settings",
    "POST /auth/session",
    "DELETE /auth/session",
    "POST /auth/visitor",
    "GET /settings",
    "POST /labs",
    "GET /labs/{lab}/settings",
    "PUT /labs/{lab}/settings",
    "POST /labs/{lab}/provider-keys/{vendor}/verify",
    "POST /labs/{lab}/sync",
    "POST /labs/{lab}/move",
    "POST /workbenches/{workbench}/move",
    "GET /labs/{lab}/guest-links",
    "POST /labs/{lab}/guest-links",
    "DELETE /labs/{lab}/guest-links/{key}",
    "GET /guest/{lab}/{key}",
    "POST /scenarios/{lab}/{workbench}/{scenario}/publish",
    "POST /scenarios/{lab}/{workbench}/{scenario}/move",
};

TEST(RouteTable, HoldsEveryRouteInOrderAndRegistersTheBuiltOnesInThatOrder) {
  std::vector<std::string> table;
  std::vector<std::string> built;
  std::vector<std::string> pending;
  for (const RouteRow& row : RouteTable()) {
    table.emplace_back(row.Pattern);
    // A kGuardOnly row lands in both lists: it is registered, so the mux must show it, and its
    // handler is still pending. A kAbsent row is pending only, and a kHere row is built only.
    if (row.Built != Built::kAbsent) built.emplace_back(row.Pattern);
    if (row.Built != Built::kHere) pending.emplace_back(row.Handler);
  }
  // Length and order both count here, so two swapped rows fail just as a missing one does.
  EXPECT_THAT(table, ::testing::ElementsAreArray(kWanted));

  auto fake = std::make_shared<apicore::testing::FakeRegistry>();
  // Core and the handler group keep to this logger by pointer, so it is declared before them and
  // outlives both.
  log::Logger quiet{[](std::string_view) {}};
  apicore::Core core(fake, "test", apicore::Origins{}, &quiet);
  Handlers group(core, &quiet);
  http::Mux mux;
  ASSERT_TRUE(group.RegisterRoutes(mux).ok());
  // The expected list comes from the table and not from the fixed patterns, so turning a row to
  // kAbsent moves both sides together.
  EXPECT_EQ(mux.Patterns(), built);

  // The rows whose handlers come with later work, by name.
  EXPECT_THAT(pending, ::testing::ElementsAre(
                           "handleAgentConfig", "handleScenarioContext", "handleTemplateExamples"));
}

TEST(RouteTable, GuardsFollowThePathValues) {
  for (const RouteRow& row : RouteTable()) {
    const std::string_view p = row.Pattern;
    Guard want = Guard::kNone;
    // The longest path shape is tested first. "GET /scenarios/{lab}/{workbench}/{scenario}" holds
    // all three placeholders, so asking for {lab} first would wrongly expect kLabID. The braces
    // matter too: "/scenarios/yaml" has no placeholder and stays at kNone.
    if (p.find("{scenario}") != std::string_view::npos) {
      want = Guard::kSlugs;
    } else if (p.find("{lab}") != std::string_view::npos) {
      // Further values such as {key} or {vendor} don't change the guard: "GET /guest/{lab}/{key}"
      // still expects kLabID.
      want = Guard::kLabID;
    } else if (p.find("{workbench}") != std::string_view::npos) {
      want = Guard::kWorkbenchID;
    }
    EXPECT_EQ(row.Guard, want) << p;
  }
}

}  // namespace
}  // namespace ot::scenario
