// The run procedure over real lab experiments of small deployed scenarios.
#include <atomic>
#include <future>

#include "manage/laboratory/registry/live_world_fixture_test.h"
#include "manage/procedure/procedure.h"

namespace ot::procedure {
namespace {

using namespace std::chrono_literals;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using registry::FailsWith;
using registry::HerdText;
using registry::LabExperimentPtr;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// GoogleTest builds a new fixture object for each test, so `meadow` starts as a default value and
// holds a real scenario only after Meadow() has run. Tests that read meadow.ID() must call
// Meadow() first.
class RunTest : public registry::LiveWorldTest {
 protected:
  // ada's scenario to run.
  models::Actor Meadow() {
    // The administrator deploys, but the actor returned below is ada's, so the runs are checked
    // under her rights. The scenario is kept in the fixture because tests later drain and count by
    // its ID.
    meadow = Deploy(admin, acme_dev, HerdText("meadow"));
    return OnScenario(ada, meadow.ID());
  }
  static std::string Message(const Ran& ran) { return ran.Err ? ran.Err->message() : "ok"; }
  size_t Experiments(const models::ScenarioID& id) {
    auto rows = set.Experiments->ListByParentID(ctx, id);
    // A listing that fails counts as 999, so a comparison with 0 or 1 fails instead of passing by
    // accident.
    return rows.ok() ? rows->size() : 999;
  }
  labscenario::Scenario meadow;
};

// Turn counts are checked before the actor is looked at (the zero actor would fail otherwise).
TEST_F(RunTest, InputsAreCheckedBeforeAnythingIsResolved) {
  struct Case {
    std::string name;
    RunInput in;
  };
  for (const Case& c :
       std::vector<Case>{{"start_zero", Start{.Turns = 0}}, {"run_negative", procedure::Run{.Turns = -1}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Message(RunExperiment(ctx, reg, models::Actor{}, c.in)), "running an experiment: turns must be positive");
  }
  // The refusals from here on each get one step further: a default RunInput that asks for no kind
  // of run, then an actor with a workbench but no scenario, then a scenario on which no experiment
  // has been seeded yet.
  models::Actor actor = Meadow();
  EXPECT_EQ(Message(RunExperiment(ctx, reg, actor, RunInput{})), "procedure: nil or unknown run <nil>");
  EXPECT_THAT(RunExperiment(ctx, reg, Build(ada, access::WorkbenchByID{.WorkbenchID = acme_dev.ID}), Refresh{}).Err,
              ::testing::Optional(::testing::Property(&Error::message, "the Actor has no scenario")));
  Ran refresh = RunExperiment(ctx, reg, actor, Refresh{});
  ASSERT_TRUE(refresh.Err);
  EXPECT_TRUE(Is(*refresh.Err, models::ErrNoExperiment));
}

TEST_F(RunTest, StartSeedsOnceAndThenRunsTheSameExperimentFurther) {
  models::Actor actor = Meadow();
  Ran first = RunExperiment(ctx, reg, actor, Start{.Turns = 5, .SeedCount = 7});
  ASSERT_TRUE(first.ok()) << Message(first);
  ASSERT_TRUE(first.Experiment);
  ASSERT_TRUE(first.Actor.Objects().Experiment);
  EXPECT_EQ(first.Actor.Objects().Experiment->ID, first.Experiment->Record().ID);
  // The actor passed in is not altered; the one that knows the new experiment is the copy in the
  // result. A caller that keeps using the old actor does not carry the experiment along.
  EXPECT_FALSE(actor.Objects().Experiment);
  EXPECT_EQ(first.Experiment->Record().SeedCount, 7);
  // Start may return before its turns are over, so the turn count is read only after the drain.
  reg->DrainScenarioRuns(meadow.ID());
  EXPECT_EQ(first.Experiment->Turn().value_or(-1), 5);

  // This start goes through first.Actor, which already holds the experiment. Its turns are added
  // to those already run, 5 + 5 = 10, while its SeedCount of 99 has no effect: the record keeps
  // the 7 it was seeded with.
  Ran second = RunExperiment(ctx, reg, first.Actor, Start{.Turns = 5, .SeedCount = 99});
  ASSERT_TRUE(second.ok()) << Message(second);
  EXPECT_EQ(second.Experiment, first.Experiment);
  EXPECT_EQ(second.Actor.Objects().Experiment->ID, first.Actor.Objects().Experiment->ID);
  reg->DrainScenarioRuns(meadow.ID());
  EXPECT_EQ(second.Experiment->Turn().value_or(-1), 10);
  EXPECT_EQ(second.Experiment->Record().SeedCount, 7);
  EXPECT_EQ(Experiments(meadow.ID()), 1u);
}

// A reader may not leave a default experiment behind, by either way of running.
TEST_F(RunTest, AReaderSeedsNothing) {
  User("u-zed");
  labscenario::Scenario shown_live = Deploy(admin, open_published, HerdText("public"));
  models::Actor reader = OnScenario(zed, shown_live.ID());
  // Both ways of running are tried because each would seed an experiment on a scenario that has
  // none. The count of 0 afterwards shows that the refusal left no row behind.
  for (const RunInput& in : std::vector<RunInput>{Start{.Turns = 3}, procedure::Run{.Turns = 3}}) {
    Ran ran = RunExperiment(ctx, reg, reader, in);
    ASSERT_TRUE(ran.Err);
    EXPECT_TRUE(Is(*ran.Err, models::ErrReadOnly)) << Message(ran);
  }
  EXPECT_EQ(Experiments(shown_live.ID()), 0u);
}

// A start refused by the experiment ends its tracking at once: a drain does not wait.
TEST_F(RunTest, AStartWhileARunIsInProgressFailsAndReleasesItsTracking) {
  models::Actor actor = Meadow();
  Ran first = RunExperiment(ctx, reg, actor, Start{.Turns = 2});
  ASSERT_TRUE(first.ok()) << Message(first);
  // The first run has to be over before the status is forced, or the two would race for the same
  // row.
  reg->DrainScenarioRuns(meadow.ID());
  Force("experiments", "status = 'running'", first.Experiment->Record().ID.String());
  // Force writes to the table directly, so the live experiment has to read its row again before it
  // can refuse the next start.
  ASSERT_THAT(first.Experiment->Refresh(ctx), IsOk());
  Ran second = RunExperiment(ctx, reg, first.Actor, Start{.Turns = 2});
  EXPECT_EQ(Message(second), "a run is already in progress on this experiment");
  Ran refresh = RunExperiment(ctx, reg, first.Actor, Refresh{});
  EXPECT_THAT(Message(refresh), StartsWith("experiment " + first.Experiment->Record().ID.String() + " is running: "));
  ASSERT_TRUE(refresh.Err);
  EXPECT_TRUE(Is(*refresh.Err, ostrel::ErrRunInProgress));
  reg->DrainScenarioRuns(meadow.ID());
  Force("experiments", "status = 'ready'", first.Experiment->Record().ID.String());
}

TEST_F(RunTest, RunReplacesTheExperimentAndReturnsAtItsEnd) {
  models::Actor actor = Meadow();
  // An experiment is seeded beforehand so that Run has something to replace. The new ID together
  // with a count of 1 shows that the old one is gone, not merely left aside.
  LabExperimentPtr old = Seeded(ada, meadow.ID());
  ASSERT_TRUE(old);
  Ran ran = RunExperiment(ctx, reg, actor, procedure::Run{.Turns = 4});
  ASSERT_TRUE(ran.ok()) << Message(ran);
  EXPECT_NE(ran.Experiment->Record().ID, old->Record().ID);
  // No drain is needed here, unlike after Start: the turns are already complete when the call
  // returns.
  EXPECT_EQ(ran.Experiment->Turn().value_or(-1), 4);
  EXPECT_EQ(ran.Experiment->Status(), models::ExperimentReady);
  EXPECT_EQ(Experiments(meadow.ID()), 1u);
  EXPECT_EQ(ran.Actor.Objects().Experiment->ID, ran.Experiment->Record().ID);
}

TEST_F(RunTest, AFreeCallersRunsAreCappedAndAnAdministratorsAreNot) {
  struct Case {
    std::string name;
    auth::Principal who;
    int64_t turns;
  };
  // Both callers ask for 1500 turns. The free caller's run stops at 1100 without an error, and the
  // administrator's goes the whole way.
  for (const Case& c : std::vector<Case>{{"free", ada, 1100}, {"admin", admin, 1500}}) {
    SCOPED_TRACE(c.name);
    // Each case gets a scenario of its own, so its turn count starts from nothing and the names do
    // not clash.
    labscenario::Scenario s = Deploy(admin, acme_dev, HerdText("cap-" + c.name));
    Ran ran = RunExperiment(ctx, reg, OnScenario(c.who, s.ID()), Start{.Turns = 1500});
    ASSERT_TRUE(ran.ok()) << Message(ran);
    reg->DrainScenarioRuns(s.ID());
    EXPECT_EQ(ran.Experiment->Turn().value_or(-1), c.turns);
  }
}

// The drain of a scenario returns only once the documents after its run are done, here when
// their time limit ends them.
TEST_F(RunTest, ADrainWaitsForTheDocumentsAfterTheRun) {
  models::Actor actor = Meadow();
  ASSERT_THAT(meadow.WriteScenarioFile(labscenario::RelativeScenarioFile{"documents.yaml"}, "documents: []\n"), IsOk());
  // The callback captures these locals by reference and may run on another thread. The drain below
  // must therefore return before they go out of scope, and the flag is atomic.
  std::atomic<bool> documents_done{false};
  std::promise<Status> seen;
  // The callback ends only when its context does, so nothing but the 200ms limit can finish it.
  // The flag is set after the promise; a drain that returned too early would find it still false.
  AfterRun after{.Documents = [&](const Context& docs_ctx, const models::Actor&) -> Status {
                   while (!docs_ctx.Done()) std::this_thread::sleep_for(5ms);
                   seen.set_value(docs_ctx.Err());
                   documents_done = true;
                   return docs_ctx.Err();
                 },
                 .DocumentsTimeout = 200ms};
  Ran ran = RunExperiment(ctx, reg, actor, Start{.Turns = 2, .After = after});
  ASSERT_TRUE(ran.ok()) << Message(ran);
  reg->DrainScenarioRuns(meadow.ID());
  EXPECT_TRUE(documents_done);
  EXPECT_THAT(seen.get_future().get(), StatusIs("context deadline exceeded"));
}

}  // namespace
}  // namespace ot::procedure
