// The run and lifecycle tools and read_current_experiment over real runs: the registry over the
// test database, scenarios deployed from YAML, DuckDB datasets and checkpoints on disk.
#include <chrono>
#include <thread>

#include "agentics/tooling/experiment/experiment.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::experimenttools {
namespace {

using namespace std::chrono_literals;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using registry::HerdText;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Adds a tool call and a bounded wait to the live world. Success and failure both come back as one
// string, so a test states the whole expected answer, refusal or JSON, in a single comparison.
class LifecycleTest : public registry::LiveWorldTest {
 protected:
  // A failure gets the prefix "error: ", which keeps a refusal from passing for a JSON answer.
  std::string Call(const tooling::Entry& tool, const tooling::Caller& caller, std::string_view arguments) {
    Result<std::string> out = tool.Invoke(ctx, caller, arguments);
    return out.ok() ? *out : "error: " + out.error().message();
  }
  // Polls get_run_status until the run is done (bounded).
  std::string Settled(const tooling::Caller& caller, std::string_view arguments) {
    // Built from the reg member at each call, so polling follows a test that has put a new
    // registry in its place.
    auto status = GetRunStatus(reg);
    std::string last;
    // 300 polls with 50 ms between them wait about 15 seconds plus the calls themselves. On
    // timeout the last unfinished answer is returned, and the caller's comparison then fails
    // showing it.
    for (int i = 0; i < 300; ++i) {
      last = Call(*status, caller, arguments);
      // The flag is searched as raw text, so this relies on JSON written without blanks. An error
      // ends the wait at once instead of being polled until the timeout.
      if (last.find(R"("done":true)") != std::string::npos || last.starts_with("error")) return last;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }
  // Initialised when the fixture is constructed, before SetUp runs, so ada must have its value by
  // then.
  const tooling::Caller as_ada = tooling::Request{.Caller = models::ByToken{ada}};
  // Left without its closing brace on purpose: tests append further fields, or just "}" when there
  // are none.
  const std::string mine = R"({"lab":"acme","workbench":"ada","scenario":"mine")";
};

// The steps build on each other: the checkpoint, resume and hibernation all expect the turn 4
// reached by the one accepted run, so they can't be reordered freely.
TEST_F(LifecycleTest, RunFollowCheckpointHibernateAndResumeOwnScenario) {
  auto run = RunExperiment(reg, {});
  // No slugs are given, so the tool looks for ada's own deployed scenario, and there is none yet.
  EXPECT_EQ(Call(*run, as_ada, R"({"turns":3})"), "error: no deployed scenario: deploy_scenario first");
  Deploy(ada, ada_home, HerdText("mine"));
  EXPECT_EQ(Call(*run, as_ada, R"({"turns":0})"), "error: running an experiment: turns must be positive");
  // One above the ceiling, the smallest value that must be refused.
  EXPECT_EQ(Call(*run, as_ada, R"({"turns":3,"seed_count":2000001})"),
            "error: run_experiment: invalid arguments: seed_count 2000001 is above the ceiling of 2000000");
  // The answer comes while the turns are still going, which is why the end state is read through
  // Settled.
  EXPECT_EQ(Call(*run, as_ada, R"({"turns":4})"), mine + R"(,"status":"running"})");
  // Turn 4 is the accepted run alone; had one of the refused calls with 3 turns gone through, the
  // counter would be higher.
  EXPECT_EQ(Settled(as_ada, "{}"), mine + R"(,"status":"ready","turn":4,"entity_counts":{"Cow":20},"done":true})");

  auto checkpoint = CheckpointExperiment(reg);
  const std::string written = Call(*checkpoint, as_ada, "");
  // The checkpoint ID isn't known beforehand, so only the two ends of the answer are compared.
  EXPECT_THAT(written, HasSubstr(R"("turn":4})"));
  EXPECT_THAT(written, StartsWith(R"({"checkpoint_id":")"));

  auto resume = ResumeExperiment(reg);
  // Without an ID the resume still finds a checkpoint, and its turn matches the one just written.
  EXPECT_EQ(Call(*resume, as_ada, ""), mine + R"(,"turn":4})");
  // IDs shaped like paths must get the same answer as one that merely doesn't exist.
  for (std::string id : {"missing", "../x", "a/b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Call(*resume, as_ada, R"({"checkpoint_id":")" + id + R"("})"),
              "error: checkpoint " + id + ": checkpoint not found");
  }

  auto hibernate = Hibernate(reg);
  const std::string parked = Call(*hibernate, as_ada, "");
  // Hibernating reports a checkpoint ID of its own, with the turn at which the experiment was
  // parked.
  EXPECT_THAT(parked, StartsWith(mine + R"(,"checkpoint_id":")"));
  EXPECT_THAT(parked, HasSubstr(R"("turn":4,"hibernated":true})"));
  // The next use brings it back where it parked.
  EXPECT_EQ(Settled(as_ada, "{}"), mine + R"(,"status":"ready","turn":4,"entity_counts":{"Cow":20},"done":true})");

  // With a checkpoint, a reset drops the drift and says nothing of a refresh.
  auto reset = ResetExperiment(reg);
  // The exact match on the slugs alone makes any additional field in the answer fail the test.
  EXPECT_EQ(Call(*reset, as_ada, ""), mine + "}");
}

TEST_F(LifecycleTest, SomeoneElsesScenarioIsReadButNotManaged) {
  Deploy(admin, acme_published, HerdText("shared"));
  const std::string shared = R"({"lab":"acme","workbench":"published","scenario":"shared"})";
  // Both tools get all three slugs of an existing scenario and must still refuse it, because ada
  // didn't deploy it.
  for (auto tool : std::vector<std::shared_ptr<const tooling::Entry>>{Hibernate(reg), CheckpointExperiment(reg)}) {
    SCOPED_TRACE(tool->Name());
    EXPECT_THAT(Call(*tool, as_ada, shared),
                StartsWith("error: scenario shared (lab acme, workbench published) is not one of your deployed "
                           "scenarios"));
  }
  // Readable, but running it needs write on the scenario.
  EXPECT_THAT(
      Call(*RunExperiment(reg, {}), as_ada, R"({"lab":"acme","workbench":"published","scenario":"shared","turns":2})"),
      HasSubstr("scenario is read-only on this workbench"));
  // Two slugs out of three are an error; the tool must not fall back silently on the caller's own
  // scenario.
  EXPECT_EQ(Call(*GetRunStatus(reg), as_ada, R"({"lab":"acme","workbench":"published"})"),
            "error: invalid arguments: give lab, workbench and scenario together, or none of them");
}

// Follows one experiment through three callers: the step that runs it, a later step that reads its
// status, and a chat run that sees it through the open page.
TEST_F(LifecycleTest, AStepRunsAFreshExperimentToItsEndAndGoesOnWithIt) {
  labscenario::Scenario meadow = Deploy(admin, acme_dev, HerdText("meadow"));
  models::Actor on_meadow = OnScenario(ada, meadow.ID());
  std::optional<models::Actor> replaced;
  // OnActor hands back the actor that later steps must use. It writes to replaced by reference, so
  // that variable has to outlive the step.
  const tooling::Caller step = tooling::GraphStep{
      .Actor = on_meadow, .Scope = tooling::ScenarioScope, .OnActor = [&](const models::Actor& a) { replaced = a; }};
  // For a step the answer is already "ready", not "running" as for a request: the turns are over
  // when the call returns.
  EXPECT_EQ(Call(*RunExperiment(reg, {}), step, R"({"turns":2,"seed_count":5})"),
            R"({"lab":"acme","workbench":"dev","scenario":"meadow","status":"ready"})");
  // These two are assertions, since the lines below dereference both optionals.
  ASSERT_TRUE(replaced.has_value());
  ASSERT_TRUE(replaced->Objects().Experiment.has_value());
  // The step's seed count was ignored: every machine got its own seed.
  const tooling::Caller next = tooling::GraphStep{.Actor = *replaced, .Scope = tooling::ScenarioScope};
  // The arguments are empty, so scenario and experiment come from the replaced actor. A count of
  // 20, not 5, shows which seeding was used.
  EXPECT_EQ(
      Call(*GetRunStatus(reg), next, ""),
      R"({"lab":"acme","workbench":"dev","scenario":"meadow","status":"ready","turn":2,"entity_counts":{"Cow":20},"done":true})");

  // The studio page of that experiment, read for the chat.
  auto current = ReadCurrentExperiment(reg);
  // The caller's actor is still the one from before the run; the page supplies the experiment's
  // ID.
  const tooling::Page page{.Surface = "app",
                           .ScenarioID = meadow.ID().String(),
                           .ExperimentID = replaced->Objects().Experiment->ID.String()};
  const std::string read = Call(*current, tooling::Run{.Actor = on_meadow, .Page = page}, "");
  EXPECT_EQ(read, R"({"lab":"acme","workbench":"dev","scenario":"meadow","status":"ready","turn":2,"total":20,)"
                  R"("types":[{"name":"Cow","count":20}]})");
  // Decoding the answer checks that the record survives the round trip, and gives the formatter
  // exactly what the tool wrote.
  CurrentExperiment decoded;
  ASSERT_THAT(jsonrecord::Unmarshal(read, decoded), IsOk());
  EXPECT_EQ(FormatCurrentExperiment(decoded), "experiment: ready · turn 2 · 20 entities (Cow 20)");
}

TEST_F(LifecycleTest, AnonymousCallersRunWithinTheirTier) {
  Deploy(admin, open_dev, HerdText("wild"));
  const tooling::Caller as_anonymous = tooling::Request{.Caller = models::ByToken{anonymous}};
  const std::string wild = R"({"lab":"open","workbench":"dev","scenario":"wild")";
  auto run = RunExperiment(reg, {});
  // Seeding asks for more entities than the tier allows.
  EXPECT_THAT(Call(*run, as_anonymous, wild + R"(,"turns":2,"seed_count":501})"),
              HasSubstr("seed count exceeds tier limit: 501 entities requested, limit is 500"));
  // Turns above the tier are cut to it.
  EXPECT_EQ(Call(*run, as_anonymous, wild + R"(,"turns":5000})"), wild + R"(,"status":"running"})");
  // 5000 turns were asked for and 1000 were run. The cut isn't an error and the "running" answer
  // doesn't mention it, so only the status shows it.
  EXPECT_EQ(Settled(as_anonymous, wild + "}"),
            wild + R"(,"status":"ready","turn":1000,"entity_counts":{"Cow":20},"done":true})");
  // Another seed count asks for a new experiment: refused by the tier, it keeps the one there.
  EXPECT_THAT(Call(*run, as_anonymous, wild + R"(,"turns":1,"seed_count":501})"),
              HasSubstr("seed count exceeds tier limit: 501 entities requested, limit is 500"));
  // The turn is still 1000: the refusal came before the existing experiment was replaced.
  EXPECT_EQ(Settled(as_anonymous, wild + "}"),
            wild + R"(,"status":"ready","turn":1000,"entity_counts":{"Cow":20},"done":true})");
  // Without one the experiment goes on.
  EXPECT_EQ(Call(*run, as_anonymous, wild + R"(,"turns":1})"), wild + R"(,"status":"running"})");
  // 1000 + 1 = 1001, so the tier bounds the turns of one call and not the experiment's total.
  EXPECT_EQ(Settled(as_anonymous, wild + "}"),
            wild + R"(,"status":"ready","turn":1001,"entity_counts":{"Cow":20},"done":true})");
}

// The check must use the current turn and not just the argument, so the experiment is first moved
// off turn 0.
TEST_F(LifecycleTest, TurnsThatWouldOverflowTheCounterAreRefused) {
  Deploy(admin, acme_dev, HerdText("long"));
  const tooling::Caller as_admin = tooling::Request{.Caller = models::ByToken{admin}};
  const std::string slugs = R"({"lab":"acme","workbench":"dev","scenario":"long")";
  auto run = RunExperiment(reg, {});
  EXPECT_EQ(Call(*run, as_admin, slugs + R"(,"turns":3})"), slugs + R"(,"status":"running"})");
  EXPECT_EQ(Settled(as_admin, slugs + "}"),
            slugs + R"(,"status":"ready","turn":3,"entity_counts":{"Cow":20},"done":true})");
  // The largest int64 is 9223372036854775807. From turn 3 this request would end at
  // 9223372036854775808, one too far, while one turn fewer would still fit.
  EXPECT_EQ(Call(*run, as_admin, slugs + R"(,"turns":9223372036854775805})"),
            "error: run_experiment: invalid arguments: the turns would carry the turn counter past its largest "
            "value: 9223372036854775805 turns after turn 3");
  // Nothing ran.
  EXPECT_EQ(Settled(as_admin, slugs + "}"),
            slugs + R"(,"status":"ready","turn":3,"entity_counts":{"Cow":20},"done":true})");
}

TEST_F(LifecycleTest, ShutdownStopsAnEndlessRunAtATurnBoundary) {
  labscenario::Scenario endless = Deploy(admin, acme_dev, HerdText("endless"));
  const tooling::Caller as_admin = tooling::Request{.Caller = models::ByToken{admin}};
  const std::string slugs = R"({"lab":"acme","workbench":"dev","scenario":"endless")";
  {
    // The inner block lets go of the tool, which was built from reg, before the registry is
    // closed.
    auto run = RunExperiment(reg, {});
    // Far too many turns to finish during the test, so only the shutdown can end this run.
    EXPECT_EQ(Call(*run, as_admin, slugs + R"(,"turns":1000000000000000})"), slugs + R"(,"status":"running"})");
    EXPECT_THAT(Call(*GetRunStatus(reg), as_admin, slugs + "}"), HasSubstr(R"("status":"running")"));
  }
  // Gives the run time to complete some turns; the last check, that the turn isn't 0, depends on
  // it.
  std::this_thread::sleep_for(200ms);
  reg->Close();  // returns: the run has stopped
  // The registry is closed, so the row is read straight from the store.
  auto rows = set.Experiments->ListByParentID(ctx, endless.ID());
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Status, "ready") << "a stopped run is at rest, not failed: " << (*rows)[0].LastError;

  // A registry started again finds the experiment where the resting checkpoint left it.
  reg = Make();
  ASSERT_TRUE(reg);
  // The hook is set before Start, and does nothing when a scenario becomes ready.
  reg->SetOpenSteps({.Ready = [](const Context&, const models::ScenarioID&) {}});
  ASSERT_THAT(reg->Start(ctx), IsOk());
  AwaitBoots();
  const std::string after = Settled(as_admin, slugs + "}");
  EXPECT_THAT(after, StartsWith(slugs + R"(,"status":"ready","turn":)"));
  // How many turns fit before the shutdown varies, so the test only demands that progress wasn't
  // lost.
  EXPECT_THAT(after, Not(HasSubstr(R"("turn":0,)")));
}

// An unreadable experiment is a normal answer with its reason in "unread", not a tool error, so
// none of the expected texts starts with "error: ".
TEST_F(LifecycleTest, TheCurrentExperimentReportsWhyItCannotBeRead) {
  auto current = ReadCurrentExperiment(reg);
  const std::string experiment = flock_default.ID.String();
  struct Case {
    std::string name;
    tooling::Caller caller;
    std::string want;
  };
  // The first two callers name no experiment at all. The docs page names a real one but isn't the
  // app surface, and the last names an ID that no experiment has; both get "not found".
  const std::vector<Case> cases = {
      {"step", tooling::GraphStep{}, R"({"turn":0,"total":0,"unread":"no experiment open"})"},
      {"page_without_experiment",
       tooling::Run{.Page = tooling::Page{.Surface = "app", .ScenarioID = flock.ID.String()}},
       R"({"turn":0,"total":0,"unread":"no experiment open"})"},
      {"docs_page",
       tooling::Run{.Page =
                        tooling::Page{.Surface = "docs", .ScenarioID = flock.ID.String(), .ExperimentID = experiment}},
       R"({"turn":0,"total":0,"unread":"the open experiment was not found"})"},
      {"unknown_experiment",
       tooling::Run{.Actor = Build(ada, access::CallerOnly{}),
                    .Page = tooling::Page{.Surface = "app",
                                          .ScenarioID = flock.ID.String(),
                                          .ExperimentID = "11111111-2222-4333-8444-555555555555"}},
       R"({"turn":0,"total":0,"unread":"the open experiment was not found"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(*current, c.caller, ""), c.want);
  }
  // With no entities the list of types in parentheses is left out.
  EXPECT_EQ(FormatCurrentExperiment(CurrentExperiment{.Status = "ready"}), "experiment: ready · turn 0 · 0 entities");
  // The reason takes the place of status, turn and counts.
  EXPECT_EQ(FormatCurrentExperiment(CurrentExperiment{.Unread = "no experiment open"}),
            "experiment: no experiment open");
}

}  // namespace
}  // namespace ot::experimenttools
