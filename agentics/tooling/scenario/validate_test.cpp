// validate_scenario and get_scenario_yaml over the real registry: scenarios deployed into the
// test labs, validated in the workbench, read back with their data files.
#include <filesystem>
#include <fstream>

#include "agentics/tooling/scenario/scenario.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::scenariotools {
namespace {

using ::ot::testing::IsOk;
using registry::HerdText;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The herd whose cows are read from a seed file.
std::string SeededHerd(std::string_view name) {
  std::string text = HerdText(name);
  text.replace(text.find("    spawn: {seed: 20}\n"), 22, "    load_file: seed/cows.csv\n");
  return text;
}

std::string Quoted(std::string_view text) { return *canonjson::Encode(canonjson::Value{std::string(text)}); }

class ScenarioToolsTest : public registry::LiveWorldTest {
 protected:
  std::string Call(const tooling::Entry& tool, const tooling::Caller& caller, std::string_view arguments) {
    Result<std::string> out = tool.Invoke(ctx, caller, arguments);
    return out.ok() ? *out : "error: " + out.error().message();
  }
  tooling::GraphStep StepOn(const labscenario::Scenario& scenario, tooling::Scope scope = tooling::Unscoped) {
    return tooling::GraphStep{.Actor = OnScenario(ada, scenario.ID()), .Scope = scope};
  }
  const tooling::Caller as_ada = tooling::Request{.Caller = models::ByToken{ada}};
};

TEST_F(ScenarioToolsTest, ExactlyOneConfigForOutsideCallersWhileAStepValidatesItsYAMLAsItStands) {
  auto validate = ValidateScenario(reg);
  const std::string one = "error: supply exactly one of \"yaml\" or \"config_json\"";
  EXPECT_EQ(Call(*validate, as_ada, "{}"), one);
  EXPECT_EQ(Call(*validate, as_ada, R"({"yaml":"a: 1","config_json":"{}"})"), one);
  const tooling::GraphStep step{.Actor = Build(ada, access::WorkbenchByID{.WorkbenchID = ada_home.ID})};
  // The step's empty draft is judged, not refused.
  EXPECT_THAT(Call(*validate, step, "{}"), StartsWith(R"({"valid":false,"errors":[{"message":)"));
  EXPECT_THAT(Call(*validate, step, R"({"yaml":"a: 1","config_json":"{}"})"), one);
}

TEST_F(ScenarioToolsTest, AConfigJSONThatDoesNotParseIsOneErrorOfTheVerdict) {
  auto validate = ValidateScenario(reg);
  const std::string verdict = Call(*validate, as_ada, R"({"config_json":"{"})");
  EXPECT_EQ(verdict,
            R"({"valid":false,"errors":[{"message":"config_json: config_json is not valid JSON","position":)"
            R"({"line":0,"col":0},"stage":"validation","rule":{"code":"","severity":"error","message":"",)"
            R"("description":""}}],"warnings":[],"info":[]})");
  // Nesting deeper than any configuration is refused before YAML is built; still a verdict.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_THAT(Call(*validate, as_ada, R"({"config_json":)" + Quoted(deep) + "}"),
              StartsWith(R"({"valid":false,"errors":[{"message":"config_json: )"));
  // Bytes that are not UTF-8 come only from code in the process (a model's JSON text is refused
  // before): the converter refuses them too.
  Result<Validation> latin = validate->Call(ctx, as_ada, ValidateArgs{.ConfigJSON = "{\"name\":\"caf\xe9\"}"});
  ASSERT_THAT(latin, IsOk());
  EXPECT_FALSE(latin->Valid);
  ASSERT_TRUE(latin->Errors.has_value());
  ASSERT_EQ(latin->Errors->Items.size(), 1u);
  EXPECT_THAT(latin->Errors->Items[0].Message, StartsWith("config_json: "));
}

TEST_F(ScenarioToolsTest, WarningsAloneAreValidAndAStepAlsoGetsIssuesAndTheProjection) {
  auto validate = ValidateScenario(reg);
  std::string untyped = HerdText("loose");
  untyped.erase(0, untyped.find('\n') + 1);  // no "type:" line: a warning, not an error
  const std::string args = R"({"yaml":)" + Quoted(untyped) + "}";
  const std::string outside = Call(*validate, as_ada, args);
  EXPECT_THAT(outside, StartsWith(R"({"valid":true,"warnings":[{"message":)"));
  EXPECT_THAT(outside, HasSubstr(R"("code":"A0119")"));
  EXPECT_THAT(outside, Not(HasSubstr(R"("issues")")));
  EXPECT_THAT(outside, Not(HasSubstr(R"("projection")")));

  // A step sees every issue; the projection only when it asks, also for a refused draft, and
  // also when its scope binds the slugs (the in-process members survive the binding).
  const labscenario::Scenario mine = Deploy(ada, ada_home, HerdText("mine"));
  std::string broken = HerdText("mine");
  broken.replace(broken.find("init_state: idle"), 16, "init_state: nowhere");
  for (tooling::Scope scope : {tooling::Unscoped, tooling::ScenarioScope}) {
    SCOPED_TRACE(static_cast<int>(scope));
    Result<Validation> asked = validate->Call(ctx, StepOn(mine, scope), ValidateArgs{.YAML = broken, .Projection = true});
    ASSERT_THAT(asked, IsOk());
    EXPECT_FALSE(asked->Valid);
    ASSERT_TRUE(asked->Issues.has_value());
    EXPECT_FALSE(asked->Issues->Items.empty());
    ASSERT_EQ(asked->Projection.Value.Machines.size(), 1u);
    EXPECT_EQ(asked->Projection.Value.Machines[0].Name, "Cow");
    Result<Validation> plain = validate->Call(ctx, StepOn(mine, scope), ValidateArgs{.YAML = broken});
    ASSERT_THAT(plain, IsOk());
    EXPECT_TRUE(plain->Projection.IsZero());
  }
}

TEST_F(ScenarioToolsTest, SlugsNameOnlyTheCallersOwnScenarioAndNoneValidateInTheHomeWorkbench) {
  auto validate = ValidateScenario(reg);
  const std::string text = Quoted(HerdText("x"));
  EXPECT_THAT(Call(*validate, as_ada, R"({"yaml":)" + text + R"(,"lab":"acme"})"),
              StartsWith("error: invalid arguments: give lab, workbench and scenario together"));
  EXPECT_EQ(Call(*validate, as_ada, R"({"yaml":)" + text + "}"), R"({"valid":true,"warnings":[],"info":[]})");
  // Named: validated in that scenario's folder, where its seed file lies.
  ASSERT_THAT(DeployScenario(reg)->Call(
                  ctx, as_ada, DeployArgs{.YAML = SeededHerd("seeded"), .Files = {{"seed/cows.csv", "ID,state\n,idle\n"}}}),
              IsOk());
  const std::string named = R"(,"lab":"acme","workbench":"ada","scenario":"seeded"})";
  EXPECT_EQ(Call(*validate, as_ada, R"({"yaml":)" + Quoted(SeededHerd("seeded")) + named),
            R"({"valid":true,"warnings":[],"info":[]})");
  // Alone, the text has no seed file beside it.
  EXPECT_THAT(Call(*validate, as_ada, R"({"yaml":)" + Quoted(SeededHerd("seeded")) + "}"),
              HasSubstr(R"("code":"L1204")"));
}

TEST_F(ScenarioToolsTest, TheNotYourScenarioErrorForAPublishedScenario) {
  Deploy(admin, acme_published, HerdText("public"));
  Deploy(ada, ada_home, HerdText("mine"));
  const std::string named = R"(,"lab":"acme","workbench":"published","scenario":"public"})";
  const std::string refused = Call(*ValidateScenario(reg), as_ada, R"({"yaml":"a: 1")" + named);
  EXPECT_EQ(refused, Call(*GetScenarioYAML(reg), as_ada, named.substr(1).insert(0, "{")));
  EXPECT_THAT(refused, StartsWith("error: "));
  EXPECT_THAT(refused, HasSubstr("public"));
}

TEST_F(ScenarioToolsTest, TheSourceListsTheDeclaredFilesWithinALimit) {
  auto source = GetScenarioYAML(reg);
  EXPECT_EQ(Call(*source, as_ada, "{}"), "error: no deployed scenario: deploy_scenario first");
  Deploy(ada, ada_home, HerdText("plain"));
  EXPECT_EQ(Call(*source, as_ada, "{}"), R"({"lab":"acme","workbench":"ada","scenario":"plain","yaml":)" +
                                             Quoted(HerdText("plain")) + R"(,"files":[]})");
  Result<Deployed> seeded = DeployScenario(reg)->Call(
      ctx, as_ada, DeployArgs{.YAML = SeededHerd("seeded"), .Files = {{"seed/cows.csv", "ID,state\n,idle\n"}}});
  ASSERT_THAT(seeded, IsOk());
  EXPECT_THAT(Call(*source, as_ada, "{}"), StartsWith("error: multiple deployed scenarios"));
  const std::string named = R"({"lab":"acme","workbench":"ada","scenario":"seeded"})";
  EXPECT_THAT(Call(*source, as_ada, named),
              HasSubstr(R"("files":[{"path":"seed/cows.csv","content":"ID,state\n,idle\n"}]})"));

  // Bytes that are not UTF-8 reach the model as U+FFFD: the text it reads is lossy.
  const std::string csv = root + "/acme/ada/seeded/seed/cows.csv";
  ASSERT_TRUE(std::filesystem::exists(csv));
  std::ofstream(csv, std::ios::binary) << "ID,state\n,caf\xe9\n";
  EXPECT_THAT(Call(*source, as_ada, named), HasSubstr(R"("content":"ID,state\n,caf\ufffd\n")"));

  // A data file too large to hand to a model is refused by name.
  std::ofstream(csv, std::ios::binary) << std::string(kSourceLimit, 'x');
  EXPECT_EQ(Call(*source, as_ada, named),
            "error: get_scenario_yaml: file seed/cows.csv is 4194304 bytes, too large to return");
}

}  // namespace
}  // namespace ot::scenariotools
