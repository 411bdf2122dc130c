// Binding a run's scenario into tool arguments, with actors from the real registry over the
// test database.
#include <thread>

#include "agentics/tooling/test_tools_test.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::tooling {
namespace {

using namespace testtools;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// Holds one actor per depth of target: on_herd has a scenario but no experiment, on_experiment has
// both, and on_workbench has neither. The scope errors in the tests rest on these differences.
class BindingTest : public registry::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    Started();
    // The actors come last because their targets take ids from the fixture's records.
    on_herd = Build(admin, access::ScenarioByID{.ScenarioID = herd.ID});
    on_experiment =
        Build(admin, access::ExperimentRecordTarget{.ScenarioID = flock.ID, .ExperimentID = flock_default.ID});
    on_workbench = Build(admin, access::WorkbenchByID{.WorkbenchID = open_dev.ID});
  }
  models::Actor on_herd, on_experiment, on_workbench;
  // Compared as exact text with a tool's output, so the order of the members matters.
  const std::string herd_json = R"({"lab":"open","workbench":"dev","scenario":"herd"})";
};

TEST_F(BindingTest, ModelArgumentsGetTheRunsScenario) {
  // If the actors lacked these objects, the cases below would fail for reasons unrelated to
  // binding, so the test stops here first.
  ASSERT_TRUE(on_herd.Objects().Scenario);
  ASSERT_TRUE(on_experiment.Objects().Experiment);
  auto status = StatusTool();
  struct Case {
    std::string name;
    Caller caller;
    std::string arguments;
    std::string want;
  };
  // `want` holds either the output or the error text, told apart by its first character. The last
  // case pairs an unbuilt actor with an array: getting the array's error shows that the text is
  // parsed before the actor is looked at.
  const std::vector<Case> cases = {
      {"scenario_scope_binds", tooling::Run{.Actor = on_herd, .Scope = ScenarioScope}, "{}", herd_json},
      {"blank_binds", GraphStep{.Actor = on_herd, .Scope = ScenarioScope}, "", herd_json},
      {"bound_member_sent", tooling::Run{.Actor = on_herd, .Scope = ScenarioScope}, R"({"lab":"open"})",
       "get_status: invalid arguments: unknown field \"lab\""},
      {"experiment_scope_binds", tooling::Run{.Actor = on_experiment, .Scope = ExperimentScope}, "{}",
       R"({"lab":"acme","workbench":"dev","scenario":"flock"})"},
      {"experiment_scope_without_experiment", tooling::Run{.Actor = on_herd, .Scope = ExperimentScope}, "{}",
       "the Actor has no experiment"},
      {"scenario_scope_without_scenario", GraphStep{.Actor = on_workbench, .Scope = ScenarioScope}, "{}",
       "the Actor has no scenario"},
      {"if_any_without_scenario", tooling::Run{.Actor = on_workbench, .Scope = ScenarioIfAnyScope}, "{}",
       R"({"lab":"","workbench":"","scenario":""})"},
      {"if_any_with_scenario", tooling::Run{.Actor = on_herd, .Scope = ScenarioIfAnyScope}, "{}", herd_json},
      {"unscoped_run_binds_nothing", tooling::Run{.Actor = on_herd, .Scope = Unscoped},
       R"({"lab":"x","workbench":"y","scenario":"z"})", R"({"lab":"x","workbench":"y","scenario":"z"})"},
      {"unscoped_run_needs_every_property", tooling::Run{.Actor = on_herd, .Scope = Unscoped}, "{}",
       "get_status: invalid arguments: validating root: required: missing properties: [\"lab\" \"workbench\" "
       "\"scenario\"]"},
      {"actor_not_built", tooling::Run{.Actor = models::Actor{}, .Scope = ScenarioScope}, "{}",
       "laboratory: actor not built by CreateActor"},
      {"not_an_object_before_binding", tooling::Run{.Actor = models::Actor{}, .Scope = ScenarioScope}, "[1]",
       "get_status: invalid arguments: the arguments are a JSON array, want an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = status->Invoke(ctx, c.caller, c.arguments);
    // An opening brace means success is expected, so no expected error text may start with one.
    if (c.want.starts_with("{")) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
  // The table compares messages only. These calls check that the error's identity also survives
  // Invoke, so callers can test for it with Is.
  Result<std::string> refused = status->Invoke(ctx, tooling::Run{.Actor = on_herd, .Scope = ExperimentScope}, "{}");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), models::ErrNoExperiment));
  Result<std::string> unbuilt =
      status->Invoke(ctx, tooling::Run{.Actor = models::Actor{}, .Scope = ScenarioScope}, "{}");
  ASSERT_FALSE(unbuilt.ok());
  EXPECT_TRUE(Is(unbuilt.error(), models::ErrActorNotBuilt));
}

TEST_F(BindingTest, OptionalSlugsUnderIfAnyScopeLeaveTheToolToFindItsScenario) {
  // The note tells whether the member was sent, which shows that binding adds the slugs without
  // disturbing the other arguments.
  auto find = FindTool();
  EXPECT_EQ(*find->Invoke(ctx, tooling::Run{.Actor = on_workbench, .Scope = ScenarioIfAnyScope}, "{}"),
            R"({"lab":"","workbench":"","scenario":"","note":"not given"})");
  EXPECT_EQ(*find->Invoke(ctx, tooling::Run{.Actor = on_herd, .Scope = ScenarioIfAnyScope}, R"({"note":"x"})"),
            R"({"lab":"open","workbench":"dev","scenario":"herd","note":"given"})");
  // The value sent equals the run's own slug and is still refused, because BindRaw looks at
  // presence and not at the value. The typed path in the next test accepts the same repeat.
  EXPECT_THAT(find->Invoke(ctx, tooling::Run{.Actor = on_herd, .Scope = ScenarioIfAnyScope}, R"({"scenario":"herd"})"),
              StatusIs("find_own: invalid arguments: unknown field \"scenario\""));
  // An outside caller gives the slugs itself, in part at its own risk.
  EXPECT_THAT(find->Invoke(ctx, Request{.Caller = models::ByToken{admin}}, R"({"lab":"open","scenario":"herd"})"),
              StatusIs("invalid arguments: give lab, workbench and scenario together, or none of them"));
}

// Covers the BindGiven rules for typed records: empty slugs are filled, equal ones stay, and a
// different one is an error naming the member and the text given.
TEST_F(BindingTest, TypedArgumentsMayRepeatTheRunsSlugsButNotNameAnother) {
  auto status = StatusTool();
  const Caller step = GraphStep{.Actor = on_herd, .Scope = ScenarioScope};
  struct Case {
    std::string name;
    ScenarioSlugs given;
    std::string want;  // the error; empty: bound to herd
  };
  const Case cases[] = {
      {"empty_fills", {}, ""},
      {"equal_keeps", {"open", "dev", "herd"}, ""},
      {"partly_given_fills_the_rest", {"open", "", ""}, ""},
      {"other_scenario",
       {"open", "dev", "shown"},
       "get_status: invalid arguments: \"scenario\" is bound to the run's scenario, not \"shown\""},
      {"other_workbench",
       {"open", "published", "herd"},
       "get_status: invalid arguments: \"workbench\" is bound to the run's scenario, not \"published\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes through both Bind and Call, so the two entry points cannot drift apart in
    // what they accept or in their error text.
    Result<StatusArgs> bound = status->Bind(step, StatusArgs{c.given});
    Result<Echo> called = status->Call(ctx, step, StatusArgs{c.given});
    if (c.want.empty()) {
      ASSERT_THAT(bound, IsOk());
      EXPECT_EQ(bound->Slugs, (ScenarioSlugs{"open", "dev", "herd"}));
      ASSERT_THAT(called, IsOk());
      // The echo comes from the tool's own run, so this shows that the bound slug reached it and
      // not just the record returned by Bind.
      EXPECT_EQ(called->Scenario, "herd");
    } else {
      EXPECT_THAT(bound, StatusIs(c.want));
      EXPECT_THAT(called, StatusIs(c.want));
      // The message alone would not prove this: the error must wrap ErrInvalidArguments for
      // callers to recognise it.
      EXPECT_TRUE(Is(bound.error(), ErrInvalidArguments));
    }
  }
  EXPECT_THAT(status->Call(ctx, GraphStep{.Actor = on_herd, .Scope = ExperimentScope}, StatusArgs{}),
              StatusIs("the Actor has no experiment"));
  // An unscoped step binds nothing: the typed slugs go through as given.
  Result<StatusArgs> unscoped = status->Bind(GraphStep{.Actor = on_herd}, StatusArgs{{"a", "b", "c"}});
  // The step leaves Scope at its default, Unscoped, so even slugs that differ from the actor's
  // scenario pass.
  ASSERT_THAT(unscoped, IsOk());
  EXPECT_EQ(unscoped->Slugs.Scenario, "c");
}

// Arguments with a member that has no JSON key, as the scenario tools' package files.
struct FilesArgs {
  ScenarioSlugs Slugs;
  std::vector<std::string> Files;  // set only by code in the process
};

}  // namespace
}  // namespace ot::tooling

// The specialization has to be declared in a namespace enclosing ot::jsonrecord, hence the closed
// namespaces around it, and before the first use of the record in the test below.
template <>
struct ot::jsonrecord::Record<ot::tooling::FilesArgs> {
  static constexpr std::string_view kName = "test.FilesArgs";
  // The empty key with kEmbedded lifts the slugs to the top level of the JSON. Files is left out,
  // so a record rebuilt from JSON alone would lose it.
  static constexpr auto kFields = std::tuple{Field("", &ot::tooling::FilesArgs::Slugs, kEmbedded)};
};

namespace ot::tooling {
namespace {

TEST_F(BindingTest, ATypedCallKeepsTheMembersWithoutAJSONKey) {
  auto tool = New(Spec<FilesArgs, Echo>{
      .Name = "count_files",
      .Run = [](const Context&, const Caller&, FilesArgs args) -> Result<Echo> {
        // Joins the slug and the file count in one text: scenario "herd" with two files gives
        // "herd:2".
        return Echo{.Scenario = args.Slugs.Scenario + ":" + std::to_string(args.Files.size())};
      },
  });
  // Runs once without binding and once with it, as the files must survive both when the slugs are
  // rewritten and when they are left alone.
  for (Scope scope : {Unscoped, ScenarioScope}) {
    SCOPED_TRACE(static_cast<int>(scope));
    Result<Echo> called = tool->Call(ctx, GraphStep{.Actor = on_herd, .Scope = scope},
                                     FilesArgs{.Slugs = {"open", "dev", "herd"}, .Files = {"a.csv", "b.csv"}});
    ASSERT_THAT(called, IsOk());
    EXPECT_EQ(called->Scenario, "herd:2");
  }
}

TEST_F(BindingTest, RunScenarioFollowsTheScope) {
  EXPECT_EQ(*RunScenario(on_herd, ScenarioScope), (ScenarioSlugs{"open", "dev", "herd"}));
  // The actor holds a scenario, yet an unscoped call gets empty slugs: the scope decides, not the
  // actor.
  EXPECT_EQ(*RunScenario(on_herd, Unscoped), ScenarioSlugs{});
  // Scope has a fixed underlying type, so 9 is a valid value of it without a name. It is treated
  // like Unscoped.
  EXPECT_EQ(*RunScenario(on_herd, static_cast<Scope>(9)), ScenarioSlugs{});
  // A missing actor is an error even where no slug would be bound.
  EXPECT_THAT(RunScenario(std::nullopt, Unscoped), StatusIs("laboratory: actor not built by CreateActor"));
  EXPECT_THAT(RunScenario(on_workbench, ExperimentScope), StatusIs("the Actor has no experiment"));
}

// One tool shared by many tasks at once: calls only read the built Op.
TEST_F(BindingTest, OneToolServesManyTasksAtOnce) {
  auto status = StatusTool();
  auto search = CommandTools()[0];
  std::vector<std::thread> tasks;
  // The tasks count failures here and the main thread asserts once after the join. Being atomic,
  // the counter can be raised by several tasks at the same time.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop changes it while tasks run. The rest is held by reference and
    // stays alive until the join.
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Result<std::string> bound = status->Invoke(ctx, tooling::Run{.Actor = on_herd, .Scope = ScenarioScope}, "{}");
        if (!bound.ok() || *bound != herd_json) ++wrong;
        // Task 3 sends {"query":"q3"}, so the tasks call the shared tool with different arguments.
        Result<std::string> found = search->Invoke(ctx, Request{}, R"({"query":"q)" + std::to_string(t) + R"("})");
        if (!found.ok()) ++wrong;
        if (status->ModelSchema(ScenarioScope).empty()) ++wrong;
      }
    });
  }
  // Every task must end before the counter is read and before the locals they refer to go away.
  for (std::thread& task : tasks) task.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ot::tooling
