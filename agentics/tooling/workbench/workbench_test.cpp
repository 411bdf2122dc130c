// list_scenarios over the real registry, with scenarios deployed into the test labs.
#include "agentics/tooling/workbench/workbench.h"

#include "base/testing/golden.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::workbenchtools {
namespace {

using ::ot::testing::IsOk;
using registry::HerdText;

class ListScenariosTest : public registry::LiveWorldTest {
 protected:
  // Runs the tool as the given principal. EXPECT_TRUE records a failed call without stopping the
  // test, and value_or then keeps the helper from reading a value that is not there.
  std::string List(const auth::Principal& who) {
    auto tool = ListScenarios(labaccess::Over(reg));
    Result<std::string> out = tool->Invoke(ctx, tooling::Request{.Caller = models::ByToken{who}}, "");
    EXPECT_TRUE(out.ok()) << out.error().message();
    return out.value_or("");
  }
};

// One listing made by ada must hold both kinds of row: her own scenario, editable and owned, and
// the one the admin published, which is neither. Matching by substring leaves the order of the
// rows open.
TEST_F(ListScenariosTest, RowsSayWhatTheCallerMayDoWithEachScenario) {
  Deploy(ada, ada_home, HerdText("mine"));
  // The text is spliced: a new header with a name and metadata, then the herd text from its
  // run_seed member on. If that marker were missing, find would give npos and substr would throw.
  // The slug expected below, shown-herd, follows the name "Shown herd".
  Deploy(admin, acme_published,
         "type: ostrel_scenario\nname: Shown herd\nmetadata: {tagline: cows at rest, tags: [a]}\n" +
             HerdText("x").substr(HerdText("x").find("run_seed")));
  const std::string listed = List(ada);
  // The brace right after has_documents matters: it proves that a row without metadata leaves the
  // member out instead of writing null.
  EXPECT_THAT(listed, ::testing::HasSubstr(R"({"lab":"acme","workbench":"ada","scenario":"mine","name":"mine",)"
                                           R"("machine_count":1,"editable":true,"owned":true,"has_viz":false,)"
                                           R"("has_documents":false})"));
  EXPECT_THAT(listed,
              ::testing::HasSubstr(R"("workbench":"published","scenario":"shown-herd","name":"Shown herd",)"
                                   R"("machine_count":1,"editable":false,"owned":false,"has_viz":false,)"
                                   R"("has_documents":false,"metadata":{"tagline":"cows at rest","tags":["a"]}})"));
}

TEST_F(ListScenariosTest, NothingVisibleIsAnEmptyList) {
  // A fake registry that lists nothing: the member is written as [] all the same.
  struct Empty final : labaccess::LabRegistry {
    // A default actor will do, since no override of this fake looks at the actor it is given.
    Result<models::Actor> CreateActor(const Context&, const models::Caller&, const access::Target&) override {
      return models::Actor{};
    }
    Result<registry::LabObjects> NewLabObjects(const Context&, const models::Actor&) override {
      return registry::LabObjects{};
    }
    Result<std::vector<labscenario::Scenario>> ListRowScenarios(const Context&, const models::Actor&) override {
      return std::vector<labscenario::Scenario>{};
    }
  };
  auto tool = ListScenarios(std::make_shared<Empty>());
  EXPECT_EQ(*tool->Invoke(ctx, tooling::Request{}, "{}"), R"({"scenarios":[]})");
  EXPECT_TRUE(tool->ModelTool());
  EXPECT_EQ(tool->MCP()->Widget, tooling::Widget::ScenarioBrowserWidget);
  // ListScenariosArgs declares no fields, so even a plausible member such as lab is refused while
  // the arguments are decoded, and the message starts with the tool's name.
  EXPECT_THAT(tool->Invoke(ctx, tooling::Request{}, R"({"lab":"x"})"),
              ::ot::testing::StatusIs(::testing::StartsWith("list_scenarios: invalid arguments: ")));
}

class AssembleQuickstartTest : public registry::LiveWorldTest {
 protected:
  // Folds success and failure into one string, so that a table row needs a single expected prefix:
  // a package starts with a brace, a failure with "error: ".
  std::string Assembled(const tooling::Caller& caller) {
    Result<std::string> out =
        AssembleQuickstart(labaccess::Over(reg))->Invoke(ctx, caller, R"({"plan":{"name":"corner shop"}})");
    return out.ok() ? *out : "error: " + out.error().message();
  }
};

TEST_F(AssembleQuickstartTest, ThePackageComesFromAWorkbenchTheCallerMayWrite) {
  struct Case {
    std::string name;
    tooling::Caller caller;
    std::string want_prefix;
  };
  // The same CallerOnly actor fails inside a GraphStep but succeeds inside a Run: a step is held
  // to the workbench its own actor carries, while a run reaches the caller's home. The read_only
  // case shows that seeing a workbench is not enough.
  const Case cases[] = {
      {"no_workbench", tooling::GraphStep{.Actor = Build(ada, access::CallerOnly{})},
       "error: the Actor has no workbench"},
      {"read_only", tooling::GraphStep{.Actor = Build(ada, access::WorkbenchByID{.WorkbenchID = acme_published.ID})},
       "error: scenario is read-only on this workbench"},
      {"step_home", tooling::GraphStep{.Actor = Build(ada, access::WorkbenchByID{.WorkbenchID = ada_home.ID})},
       R"({"name":"CornerShop",)"},
      {"run_home", tooling::Run{.Actor = Build(ada, access::CallerOnly{})}, R"({"name":"CornerShop",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Assembled(c.caller), ::testing::StartsWith(c.want_prefix));
  }
  // Assembling deploys nothing: the home workbench still holds no scenario.
  Result<std::vector<labscenario::Scenario>> listed = reg->ListRowScenarios(ctx, Build(ada, access::CallerOnly{}));
  // Must be an ASSERT, because the loop below dereferences the result.
  ASSERT_THAT(listed, IsOk());
  for (const labscenario::Scenario& scenario : *listed) EXPECT_NE(scenario.Record().WorkbenchID, ada_home.ID);
}

// The spec sets no MCP view, unlike that of list_scenarios, and the tool must then show up neither
// for models, nor for MCP clients, nor as a chat command.
TEST_F(AssembleQuickstartTest, OfferedToWorkflowCodeOnly) {
  auto tool = AssembleQuickstart(labaccess::Over(reg));
  EXPECT_FALSE(tool->ModelTool());
  EXPECT_FALSE(tool->MCP().has_value());
  EXPECT_FALSE(tool->Slash().has_value());
  EXPECT_EQ(tool->Effect(), tooling::ReadOnly);
  // Names are required of each entity, field, state, event and taxonomy, and of each update.
  ::ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/quickstart_args.schema.json", tool->Schema() + "\n");
}

}  // namespace
}  // namespace ot::workbenchtools
