// Lab access over the real registry and the test database's small world.
#include "agentics/tooling/labaccess/labaccess.h"

#include <atomic>

#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::labaccess {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using tooling::GraphStep;
using tooling::OptionalScenarioSlugs;
using tooling::ScenarioSlugs;

// The registry behind the seam, counting what it is asked.
class Counting final : public LabRegistry {
 public:
  explicit Counting(std::shared_ptr<LabRegistry> inner) : inner_(std::move(inner)) {}
  // Counts before forwarding, so a call that fails is counted too.
  Result<models::Actor> CreateActor(const Context& ctx, const models::Caller& caller,
                                    const access::Target& target) override {
    ++actors;
    return inner_->CreateActor(ctx, caller, target);
  }
  Result<registry::LabObjects> NewLabObjects(const Context& ctx, const models::Actor& actor) override {
    ++objects;
    return inner_->NewLabObjects(ctx, actor);
  }
  // Forwarded without a count; the tests here only ask about actors and live objects.
  Result<std::vector<labscenario::Scenario>> ListRowScenarios(const Context& ctx, const models::Actor& actor) override {
    return inner_->ListRowScenarios(ctx, actor);
  }
  // Public so that tests can read the counts and set them back to zero, and atomic so that calls
  // from several threads would still add up.
  std::atomic<int> actors{0};
  std::atomic<int> objects{0};

 private:
  std::shared_ptr<LabRegistry> inner_;
};

class LabAccessTest : public registry::RegistryTest {
 protected:
  // The order matters: lab wraps reg and on_flock needs the id of flock, so both come after the
  // steps that prepare the registry and its records.
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    Started();
    lab = std::make_shared<Counting>(Over(reg));
    on_flock = Build(ada, access::ScenarioByID{.ScenarioID = flock.ID});
  }
  // Gives "none" for an actor without a scenario, so a wrong actor shows up as a failed comparison
  // and not as a bad dereference.
  std::string ScenarioOf(const models::Actor& actor) {
    auto scenario = actor.Objects().Scenario;
    return scenario ? scenario->Scenario.Slug.String() : "none";
  }
  std::shared_ptr<Counting> lab;
  models::Actor on_flock;
};

// Checks reuse in two ways: the actor returned equals the one carried, and the registry's count
// stays where it was. Equality alone would not show that no second actor had been built.
TEST_F(LabAccessTest, AStepsActorIsReusedWhenItHoldsTheTarget) {
  const tooling::Caller step = GraphStep{.Actor = on_flock, .Scope = tooling::ScenarioScope};
  // The same scenario named by id and by slugs: reuse must not depend on how the target is
  // spelled.
  const std::vector<access::Target> held = {
      access::ScenarioByID{.ScenarioID = flock.ID},
      *ScenarioTarget(ScenarioSlugs{"acme", "dev", "flock"}),
  };
  for (const access::Target& target : held) {
    Result<models::Actor> same = CreateActor(ctx, *lab, step, target);
    ASSERT_THAT(same, IsOk());
    EXPECT_EQ(*same, on_flock);
  }
  // Neither target above may have reached the registry.
  EXPECT_EQ(lab->actors.load(), 0);

  // A scenario that the step does not hold takes exactly one registry call, and the new actor
  // keeps the step's principal.
  Result<models::Actor> other = CreateActor(ctx, *lab, step, access::ScenarioByID{.ScenarioID = shown.ID});
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(lab->actors.load(), 1);
  EXPECT_EQ(ScenarioOf(*other), "shown");
  EXPECT_EQ(other->Principal(), ada);

  // An experiment the actor holds is reused; the default experiment named by slugs too.
  models::Actor on_experiment =
      Build(ada, access::ExperimentRecordTarget{.ScenarioID = flock.ID, .ExperimentID = flock_default.ID});
  // The actor was built from an ExperimentRecordTarget but is asked for other kinds of target
  // below, so what counts is the objects it holds.
  const tooling::Caller run = tooling::Run{.Actor = on_experiment};
  // Clears the call made for the scenario "shown", so that the zero expected below speaks for this
  // run alone.
  lab->actors = 0;
  EXPECT_EQ(
      *CreateActor(ctx, *lab, run, access::ExperimentTarget{.ScenarioID = flock.ID, .ExperimentID = flock_default.ID}),
      on_experiment);
  // This target names only the scenario. It matches because the experiment held is that scenario's
  // default one.
  EXPECT_EQ(*CreateActor(ctx, *lab, run,
                         access::FriendlyExperimentRecord{.Scenario = *ScenarioTarget({"acme", "dev", "flock"})}),
            on_experiment);
  EXPECT_EQ(lab->actors.load(), 0);
}

// The same actor and the same target give two answers: acme_dev for a step and ada_home for a run.
// Only the kind of caller differs.
TEST_F(LabAccessTest, AStepsHomeWorkbenchIsItsRunsWorkbench) {
  Result<models::Actor> home = CreateActor(ctx, *lab, GraphStep{.Actor = on_flock}, access::HomeWorkbench{});
  ASSERT_THAT(home, IsOk());
  ASSERT_TRUE(home->Objects().Workbench);
  EXPECT_EQ(home->Objects().Workbench->Workbench.ID, acme_dev.ID);
  // A run's home workbench is the principal's own, as the registry resolves it.
  Result<models::Actor> own = CreateActor(ctx, *lab, tooling::Run{.Actor = on_flock}, access::HomeWorkbench{});
  ASSERT_THAT(own, IsOk());
  EXPECT_EQ(own->Objects().Workbench->Workbench.ID, ada_home.ID);

  // An actor built for the caller alone has no workbench. The step must then fail and not fall
  // back to ada's own home.
  models::Actor bare = Build(ada, access::CallerOnly{});
  EXPECT_THAT(CreateActor(ctx, *lab, GraphStep{.Actor = bare}, access::HomeWorkbench{}),
              StatusIs("the Actor has no workbench"));
  // An actor that was never built is refused even for CallerOnly, a target that names no lab
  // object.
  EXPECT_THAT(CreateActor(ctx, *lab, GraphStep{.Actor = models::Actor{}}, access::CallerOnly{}),
              StatusIs("laboratory: actor not built by CreateActor"));
  // An empty Caller is neither a request nor a run nor a step, so it falls through to the last
  // line of CreateActor.
  EXPECT_THAT(CreateActor(ctx, *lab, tooling::Caller{}, access::CallerOnly{}),
              StatusIs("tooling: nil or unknown caller <nil>"));
}

// The parts build on each other and must stay in order: ada's home workbench holds no scenario at
// first, then "mine", then "second" as well, which leads through the three outcomes of a call
// without slugs.
TEST_F(LabAccessTest, OwnScenarioFindsTheCallersOnlyDeployedScenario) {
  const tooling::Caller from_mcp = tooling::Request{.Caller = models::ByToken{ada}};
  EXPECT_THAT(OwnScenario(ctx, *lab, from_mcp, {}), StatusIs("no deployed scenario: deploy_scenario first"));
  Scenario(ada_home, "mine", 1);
  Result<Reached> one = OwnScenario(ctx, *lab, from_mcp, {});
  ASSERT_THAT(one, IsOk());
  ASSERT_TRUE(one->Live.Scenario);
  // Reads the slugs back from the live scenario, which also shows that ada's home is the workbench
  // acme/ada.
  EXPECT_EQ(SlugsOf(*one->Live.Scenario), (ScenarioSlugs{"acme", "ada", "mine"}));

  // A step with no slugs works on its own scenario; a model's run looks in the home workbench.
  Result<Reached> step = OwnScenario(ctx, *lab, GraphStep{.Actor = on_flock}, {});
  ASSERT_THAT(step, IsOk());
  EXPECT_EQ(ScenarioOf(step->Actor), "flock");
  // The run's actor is on flock, yet without slugs that scenario is passed over and the home
  // workbench's only one is taken.
  Result<Reached> run = OwnScenario(ctx, *lab, tooling::Run{.Actor = on_flock}, {});
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(ScenarioOf(run->Actor), "mine");

  // From here a call without slugs is ambiguous, and naming one of the two scenarios is what
  // settles it.
  Scenario(ada_home, "second", 2);
  Result<Reached> two = OwnScenario(ctx, *lab, from_mcp, {});
  EXPECT_THAT(two, StatusIs("multiple deployed scenarios; specify \"lab\", \"workbench\" and \"scenario\""));
  // The sentinel is checked beside the text, so code can branch on the error without reading its
  // message.
  EXPECT_TRUE(Is(two.error(), ErrAmbiguousOwnScenario));
  Result<Reached> named = OwnScenario(ctx, *lab, from_mcp, OptionalScenarioSlugs{"acme", "ada", "second"});
  ASSERT_THAT(named, IsOk());
  EXPECT_EQ(ScenarioOf(named->Actor), "second");
  // With the workbench slug left empty the error is about the arguments, not about several
  // scenarios: partial slugs are refused before any scenario is looked for.
  EXPECT_THAT(OwnScenario(ctx, *lab, from_mcp, OptionalScenarioSlugs{"acme", "", "second"}),
              StatusIs("invalid arguments: give lab, workbench and scenario together, or none of them"));
}

TEST_F(LabAccessTest, SomeoneElsesScenarioIsNotYours) {
  const tooling::Caller from_mcp = tooling::Request{.Caller = models::ByToken{ada}};
  // Ada can open this scenario, so the lookup succeeds. The refusal comes from the comparison of
  // its workbench with her home.
  Result<Reached> published = OwnScenario(ctx, *lab, from_mcp, OptionalScenarioSlugs{"acme", "published", "shown"});
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error().message(),
            "scenario shown (lab acme, workbench published) is not one of your deployed scenarios, and this tool works "
            "only on those (a published scenario is read-only); copy it with deploy_scenario {\"lab\": \"acme\", "
            "\"workbench\": \"published\", \"scenario\": \"shown\"}, then use the new scenario's slugs");
  // The detailed error must still count as not found for code that knows only the general
  // sentinel.
  EXPECT_TRUE(Is(published.error(), models::ErrNotFound));
  // The payload gives back the slugs as they were asked for, so they need not be picked out of the
  // message.
  const NotYourScenarioError* payload = PayloadOf<NotYourScenarioError>(published.error());
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Slugs, (ScenarioSlugs{"acme", "published", "shown"}));
  // A scenario the caller cannot see at all is not found.
  Result<Reached> hidden = OwnScenario(ctx, *lab, tooling::Request{.Caller = models::ByToken{zed}},
                                       OptionalScenarioSlugs{"acme", "dev", "flock"});
  // Only the sentinel is compared here, since it covers both a scenario out of sight and one that
  // belongs to someone else.
  ASSERT_FALSE(hidden.ok());
  EXPECT_TRUE(Is(hidden.error(), models::ErrNotFound)) << hidden.error().message();
}

// A malformed name is reported as a scenario not found, with the three slugs quoted and a pointer
// to list_scenarios, so that a model can correct its next call.
TEST_F(LabAccessTest, MalformedSlugsNameNoScenario) {
  struct Case {
    ScenarioSlugs slugs;
  };
  // Each row spoils one slug of an otherwise well-formed name: a capital letter, a slash, an empty
  // slug, two dots in a row, and 64 letters, which is too long.
  const Case cases[] = {{{"Acme", "dev", "flock"}},
                        {{"acme", "dev/x", "flock"}},
                        {{"acme", "dev", ""}},
                        {{"acme", "dev", "a..b"}},
                        {{"acme", "dev", std::string(64, 'a')}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slugs.Scenario + "/" + c.slugs.Workbench + "/" + c.slugs.Lab);
    Result<access::FriendlyScenario> target = ScenarioTarget(c.slugs);
    ASSERT_FALSE(target.ok());
    EXPECT_TRUE(Is(target.error(), models::ErrNotFound));
    // Only the start is compared, because the message ends with the parser's own reason for the
    // slug at fault.
    EXPECT_THAT(target.error().message(),
                ::testing::StartsWith(printfmt::Sprintf("lab %q, workbench %q and scenario %q name no scenario "
                                                        "(list_scenarios gives each scenario's slugs): laboratory "
                                                        "record not found: ",
                                                        c.slugs.Lab, c.slugs.Workbench, c.slugs.Scenario)));
  }
}

TEST_F(LabAccessTest, PageTargetOnlyForAStudioPageOfAScenario) {
  // A page carries its ids as text, so the typed ids are turned into strings here and PageTarget
  // has to parse them back.
  const std::string scenario = flock.ID.String();
  const std::string experiment = flock_default.ID.String();
  struct Case {
    std::string name;
    tooling::Caller caller;
    tooling::Scope scope;
    std::string want;  // "scenario", "experiment" or "none"
  };
  // Builds a page from the three fields that PageTarget reads; the label and URL play no part.
  const auto page = [](std::string surface, std::string s, std::string e) {
    return tooling::Page{.Surface = std::move(surface), .ScenarioID = std::move(s), .ExperimentID = std::move(e)};
  };
  // The first two rows are the only ones that give a target. The rows after them each break a
  // condition: an experiment id missing or malformed, another surface, a scope that takes no page,
  // a bad scenario id, no page, or a caller that is not a run.
  const std::vector<Case> cases = {
      {"studio_scenario", tooling::Run{.Page = page("app", scenario, "")}, tooling::ScenarioScope, "scenario"},
      {"studio_experiment", tooling::Run{.Page = page("app", scenario, experiment)}, tooling::ExperimentScope,
       "experiment"},
      {"experiment_scope_without_experiment", tooling::Run{.Page = page("app", scenario, "")}, tooling::ExperimentScope,
       "none"},
      {"bad_experiment_id", tooling::Run{.Page = page("app", scenario, "../x")}, tooling::ExperimentScope, "none"},
      {"docs_page", tooling::Run{.Page = page("docs", scenario, "")}, tooling::ScenarioScope, "none"},
      {"if_any_scope", tooling::Run{.Page = page("app", scenario, "")}, tooling::ScenarioIfAnyScope, "none"},
      {"unscoped", tooling::Run{.Page = page("app", scenario, "")}, tooling::Unscoped, "none"},
      {"bad_scenario_id", tooling::Run{.Page = page("app", "not-an-id", "")}, tooling::ScenarioScope, "none"},
      {"zero_id", tooling::Run{.Page = page("app", "00000000-0000-0000-0000-000000000000", "")}, tooling::ScenarioScope,
       "none"},
      {"no_page", tooling::Run{}, tooling::ScenarioScope, "none"},
      {"step", GraphStep{}, tooling::ScenarioScope, "none"},
      {"request", tooling::Request{}, tooling::ScenarioScope, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<access::Target> target = PageTarget(c.caller, c.scope);
    // Sums up the target in one word. "wrong" stands for the right kind of target with another id,
    // so that it cannot pass for a match or for no target.
    std::string got = "none";
    if (target && std::holds_alternative<access::ScenarioByID>(*target)) {
      got = std::get<access::ScenarioByID>(*target).ScenarioID == flock.ID ? "scenario" : "wrong";
    } else if (target && std::holds_alternative<access::ExperimentTarget>(*target)) {
      got = std::get<access::ExperimentTarget>(*target).ExperimentID == flock_default.ID ? "experiment" : "wrong";
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace ot::labaccess
