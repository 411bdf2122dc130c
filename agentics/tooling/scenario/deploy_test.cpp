// deploy_scenario over the real registry, as a matrix of callers and arguments: new scenarios
// for outside callers, saves in place (drafts among them) for workflow steps.
#include "agentics/tooling/scenario/scenario.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::scenariotools {
namespace {

using ::ot::testing::IsOk;
using registry::HerdText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Encodes the text as a JSON string, quotes and escapes included, so multi-line YAML can be
// spliced into an argument object.
std::string Quoted(std::string_view text) { return *canonjson::Encode(canonjson::Value{std::string(text)}); }

// A herd whose initial state names no state: it compiles to an outline but never validates.
std::string Broken(std::string_view name) {
  std::string text = HerdText(name);
  // 16 is the length of "init_state: idle". The herd text has to contain exactly that, as replace
  // throws when find returns npos.
  text.replace(text.find("init_state: idle"), 16, "init_state: nowhere");
  return text;
}

// The helpers flatten each outcome to one string, the reply or "error: " and the message, so a
// single comparison covers success and failure.
class DeployTest : public registry::LiveWorldTest {
 protected:
  // Takes the JSON path through Invoke: parsing, schema validation and decoding run before the
  // tool.
  std::string Call(const tooling::Caller& caller, std::string_view arguments) {
    Result<std::string> out = DeployScenario(reg)->Invoke(ctx, caller, arguments);
    return out.ok() ? *out : "error: " + out.error().message();
  }
  // Takes the typed path through Op::Call, which lets a test set Saving directly. Success reads as
  // lab/workbench/scenario, for example acme/ada/mine.
  std::string Typed(const tooling::Caller& caller, DeployArgs args) {
    Result<Deployed> out = DeployScenario(reg)->Call(ctx, caller, std::move(args));
    if (!out.ok()) return "error: " + out.error().message();
    return out->Slugs.Lab + "/" + out->Slugs.Workbench + "/" + out->Slugs.Scenario;
  }
  // A step on the actor, recording the actor the tool hands on.
  tooling::GraphStep Step(models::Actor actor) {
    // The callback appends to the fixture's list through `this`, so handed gathers entries across
    // steps until a test clears it.
    return tooling::GraphStep{.Actor = std::move(actor),
                              .OnActor = [this](const models::Actor& next) { handed.push_back(next); }};
  }
  // Here slugs is the whole JSON argument object, not a path. The config is read back through
  // another tool, which shows what was stored and not what deploy replied.
  std::string Config(const tooling::Caller& caller, std::string_view slugs) {
    Result<std::string> out = GetScenarioYAML(reg)->Invoke(ctx, caller, slugs);
    return out.ok() ? *out : "error: " + out.error().message();
  }
  // A Request is not a GraphStep, so calls made as this caller take the new-scenario path.
  const tooling::Caller as_ada = tooling::Request{.Caller = models::ByToken{ada}};
  std::vector<models::Actor> handed;
};

// Covers no source, two configs, a config beside a clone, partial slugs, broken JSON and a
// malformed slug.
TEST_F(DeployTest, OutsideCallersGiveExactlyOneSource) {
  const std::string one = "error: supply exactly one source: a scenario to clone (\"lab\", \"workbench\" and "
                          "\"scenario\"), \"yaml\", or \"config_json\"";
  const std::string text = Quoted(HerdText("herd"));
  const std::pair<std::string, std::string> cases[] = {
      {"{}", one},
      {R"({"yaml":)" + text + R"(,"config_json":"{}"})", one},
      {R"({"yaml":)" + text + R"(,"lab":"acme","workbench":"ada","scenario":"x"})", one},
      {R"({"lab":"acme","workbench":"ada"})", "error: invalid arguments: give lab, workbench and scenario together, or "
                                              "none of them"},
      {R"({"config_json":"{"})", "error: config_json is not valid JSON"},
      {R"({"lab":"Not A Slug","workbench":"ada","scenario":"x"})", "error: clone: "},
  };
  // Matching by prefix lets the clone row leave the slug parser's own wording open.
  for (const auto& [arguments, want] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_THAT(Call(as_ada, arguments), StartsWith(want));
  }
  // The YAML is good and is the only source, so the saving mode alone causes this refusal.
  EXPECT_EQ(Typed(as_ada, DeployArgs{.YAML = HerdText("herd"), .Saving = SaveDraft}),
            "error: only a graph step saves a draft");
}

TEST_F(DeployTest, EveryDeployIsANewScenarioAndJSONIsStoredAsYAML) {
  const std::string first = Call(as_ada, R"({"yaml":)" + Quoted(HerdText("herd")) + "}");
  EXPECT_EQ(first, R"({"lab":"acme","workbench":"ada","scenario":"herd","name":"herd","machine_count":1})");
  const std::string second = Call(as_ada, R"({"yaml":)" + Quoted(HerdText("herd")) + "}");
  // The name is taken by the first deploy, so the slug gains a suffix. Only the "herd-" prefix is
  // fixed, hence no full comparison.
  EXPECT_THAT(second, StartsWith(R"({"lab":"acme","workbench":"ada","scenario":"herd-)"));

  // The JSON puts type first while the stored YAML is expected to start with name and end with
  // type, so the check covers a real conversion and its key order.
  const std::string json = R"({"type":"ostrel_scenario","name":"json-herd","run_seed":11,)"
                           R"("scheduling":{"clock":"tick","work":"frame"},"state_machines":{"Cow":{)"
                           R"("init_state":"idle","spawn":{"seed":20},"states":{"idle":{"dwell":)"
                           R"({"dist":"fixed","value":1}}}}}})";
  EXPECT_EQ(Call(as_ada, R"({"config_json":)" + Quoted(json) + "}"),
            R"({"lab":"acme","workbench":"ada","scenario":"json-herd","name":"json-herd","machine_count":1})");
  const std::string stored = Config(as_ada, R"({"lab":"acme","workbench":"ada","scenario":"json-herd"})");
  // The \n in these raw strings is a backslash and an n, as it stands in the tool's JSON reply.
  // The closing quote in the next check pins type as the last line.
  EXPECT_THAT(stored, HasSubstr(R"("yaml":"name: json-herd\nrun_seed: 11\n)"));
  EXPECT_THAT(stored, HasSubstr(R"(\ntype: ostrel_scenario\n")"));
  EXPECT_THAT(Call(as_ada, R"({"yaml":)" + Quoted(Broken("bad")) + "}"), StartsWith("error: config validation failed"));
}

TEST_F(DeployTest, ACopyNeedsAScenarioTheCallerCanRead) {
  // The source sits in the published workbench, while the copy is expected in ada's own, under the
  // same scenario slug.
  Deploy(admin, acme_published, HerdText("public"));
  EXPECT_EQ(Call(as_ada, R"({"lab":"acme","workbench":"published","scenario":"public"})"),
            R"({"lab":"acme","workbench":"ada","scenario":"public","name":"public","machine_count":1})");
  // These slugs are well formed, so the error comes from the copy itself and lacks the "clone: "
  // prefix.
  EXPECT_EQ(Call(as_ada, R"({"lab":"acme","workbench":"published","scenario":"hidden"})"),
            "error: copying scenario hidden: laboratory record not found");
}

TEST_F(DeployTest, AStepSavesInPlaceAndDraftsOnlyIntoAScenarioItHolds) {
  const labscenario::Scenario mine = Deploy(ada, ada_home, HerdText("mine"));
  // The two actors differ in what they hold: on_mine has a scenario to save into, at_home only a
  // workbench, so its first save must create one.
  const models::Actor on_mine = OnScenario(ada, mine.ID());
  const models::Actor at_home = Build(ada, access::WorkbenchByID{.WorkbenchID = ada_home.ID});
  const std::string copy_refused = "error: a draft is a config: a copy of a scenario cannot be saved as one";
  // The slugs name the step's own scenario, and the copy is still refused in both modes.
  for (Saving saving : {SaveValidated, SaveDraft}) {
    EXPECT_EQ(Typed(Step(on_mine), DeployArgs{.Lab = "acme", .Workbench = "ada", .Scenario = "mine", .Saving = saving}),
              copy_refused);
  }
  EXPECT_THAT(Typed(Step(on_mine), DeployArgs{.Lab = "acme"}), StartsWith(copy_refused + "\ninvalid arguments: "));

  // Held scenario: a draft is kept as written, a validated save is refused.
  EXPECT_THAT(Typed(Step(on_mine), DeployArgs{.YAML = Broken("mine")}), StartsWith("error: config validation failed"));
  // The text refused just above is accepted once the mode is draft, and the next line reads the
  // broken state name back.
  EXPECT_EQ(Typed(Step(on_mine), DeployArgs{.YAML = Broken("mine"), .Saving = SaveDraft}), "acme/ada/mine");
  EXPECT_THAT(Config(as_ada, R"({"lab":"acme","workbench":"ada","scenario":"mine"})"), HasSubstr("init_state: nowhere"));

  // No scenario yet: the first deploy validates whatever the mode.
  handed.clear();
  // Saves into the held scenario above have already added to handed, hence the clear; this failed
  // save should leave exactly one entry.
  EXPECT_THAT(Typed(Step(at_home), DeployArgs{.YAML = Broken("fresh"), .Saving = SaveDraft}),
              StartsWith("error: config validation failed"));
  // The step goes on with the actor the failed save left, which still reaches its workbench.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_FALSE(handed[0].Objects().Scenario.has_value());
  // Draft mode with a valid config succeeds as a first deploy. Step takes its actor by value, so
  // handed growing during the call does not affect it.
  EXPECT_EQ(Typed(Step(handed[0]), DeployArgs{.YAML = HerdText("fresh"), .Saving = SaveDraft}), "acme/ada/fresh");
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_TRUE(handed[1].Objects().Scenario.has_value());
  // The later steps act on the new scenario: a draft now saves into it.
  EXPECT_EQ(Typed(Step(handed[1]), DeployArgs{.YAML = Broken("fresh"), .Saving = SaveDraft}), "acme/ada/fresh");
  // A default actor is turned away before its config is read, so the good YAML plays no part.
  EXPECT_EQ(Typed(Step(models::Actor{}), DeployArgs{.YAML = HerdText("x")}),
            "error: laboratory: actor not built by CreateActor");
}

}  // namespace
}  // namespace ot::scenariotools
