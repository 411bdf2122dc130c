// The desktop's residency over real lab experiments: one live run at a time, so every use of
// another experiment switches the live one. A switch puts the outgoing run to rest with its
// turns saved, and requests that need other experiments wait for the switch instead of failing.
#include <map>
#include <thread>
#include <vector>

#include "base/canonjson/json.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::registry {
namespace {

class OneLiveRunTest : public LiveWorldTest {
 protected:
  std::optional<Residency> Policy() const override { return ReplaceResident{}; }

  // What a later reader of the experiment must find again.
  struct Seen {
    int64_t turn = -1;
    std::map<std::string, int64_t> states;
    std::vector<std::string> runs;  // the dataset's record of runs, one encoded row each
    bool operator==(const Seen&) const = default;
  };

  // The scenario's experiment as a new request finds it, and what it holds now.
  Seen Look(const models::ScenarioID& id) {
    Seen seen;
    const models::Actor actor = OnScenario(ada, id);
    Result<LabExperimentPtr> found = reg->scenarioExperiment(ctx, id);
    EXPECT_TRUE(found.ok() && *found) << (found.ok() ? "no experiment" : found.error().message());
    if (!found.ok() || !*found) return seen;
    LabExperimentPtr exp = *found;
    Result<int64_t> turn = exp->Turn();
    EXPECT_TRUE(turn.ok()) << turn.error().message();
    seen.turn = turn.value_or(-1);
    Result<std::map<std::string, int64_t>> states = exp->EntityCountsByState(actor);
    EXPECT_TRUE(states.ok()) << states.error().message();
    seen.states = states.value_or(std::map<std::string, int64_t>{});
    auto [rows, err] = exp->QueryDataset(ctx, actor, "SELECT * FROM ot.runs ORDER BY run_id", 0);
    EXPECT_FALSE(err.has_value()) << err->message();
    for (const std::vector<canonjson::Value>& row : rows.Rows) {
      canonjson::Value::Array cells(row.begin(), row.end());
      seen.runs.push_back(canonjson::Encode(canonjson::Value(cells)).value_or("?"));
    }
    return seen;
  }

  Status RunAndWait(const LabExperimentPtr& exp, const models::ScenarioID& id, int64_t turns) {
    OT_RETURN_IF_ERROR(exp->Run(ctx, OnScenario(ada, id), turns, std::nullopt, 0));
    return exp->Wait(ctx);
  }
};

TEST_F(OneLiveRunTest, ASwitchToAnotherExperimentAndBackKeepsEveryTurn) {
  labscenario::Scenario meadow = Deploy(ada, ada_home, HerdText("meadow"));
  labscenario::Scenario pasture = Deploy(ada, ada_home, HerdText("pasture"));
  LabExperimentPtr first = Seeded(ada, meadow.ID());
  ASSERT_TRUE(first);
  ASSERT_THAT(RunAndWait(first, meadow.ID(), 23), IsOk());
  const Seen before = Look(meadow.ID());
  ASSERT_EQ(before.turn, 23);
  ASSERT_FALSE(before.runs.empty());

  // The other experiment takes the one live run, then gives it back.
  LabExperimentPtr second = Seeded(ada, pasture.ID());
  ASSERT_TRUE(second);
  EXPECT_FALSE(first->ResidentRun());
  ASSERT_THAT(RunAndWait(second, pasture.ID(), 5), IsOk());
  EXPECT_EQ(Look(meadow.ID()), before);
  EXPECT_FALSE(second->ResidentRun());
  EXPECT_EQ(Look(pasture.ID()).turn, 5);

  // A later process finds both where they were.
  reg->Close();
  StartRegistry();
  EXPECT_EQ(Look(meadow.ID()), before);
  EXPECT_EQ(Look(pasture.ID()).turn, 5);
}

// Runs asked of three experiments at once all go, one after the other, each on its own turns.
TEST_F(OneLiveRunTest, RunsOfSeveralExperimentsAskedTogetherAllGo) {
  std::vector<labscenario::Scenario> scenarios;
  std::vector<LabExperimentPtr> experiments;
  for (const char* name : {"meadow", "pasture", "grove"}) {
    scenarios.push_back(Deploy(ada, ada_home, HerdText(name)));
    experiments.push_back(Seeded(ada, scenarios.back().ID()));
    ASSERT_TRUE(experiments.back());
  }
  std::vector<Status> outcomes(experiments.size());
  {
    std::vector<std::jthread> askers;
    for (size_t i = 0; i < experiments.size(); ++i) {
      askers.emplace_back([&, i] {
        for (int round = 0; round < 3 && outcomes[i].ok(); ++round) {
          outcomes[i] = RunAndWait(experiments[i], scenarios[i].ID(), 4);
        }
      });
    }
  }
  for (size_t i = 0; i < experiments.size(); ++i) {
    SCOPED_TRACE(scenarios[i].Slug().String());
    EXPECT_THAT(outcomes[i], IsOk());
    EXPECT_EQ(Look(scenarios[i].ID()).turn, 12);
  }
}

// A scenario deployed while another experiment runs gets its experiment once that run has ended;
// the run it waited for keeps every turn.
TEST_F(OneLiveRunTest, AnExperimentSeededWhileAnotherRunsWaitsForThatRun) {
  labscenario::Scenario meadow = Deploy(ada, ada_home, HerdText("meadow"));
  LabExperimentPtr running = Seeded(ada, meadow.ID());
  ASSERT_TRUE(running);
  constexpr int64_t kLongRun = 20000;
  ASSERT_THAT(running->Run(ctx, OnScenario(ada, meadow.ID()), kLongRun, std::nullopt, 0), IsOk());
  labscenario::Scenario later = Deploy(ada, ada_home, HerdText("later"));
  LabExperimentPtr seeded = Seeded(ada, later.ID());
  ASSERT_TRUE(seeded);
  EXPECT_TRUE(seeded->ResidentRun());
  EXPECT_THAT(running->Wait(ctx), IsOk());
  EXPECT_EQ(running->Err(), std::nullopt);
  EXPECT_EQ(Look(meadow.ID()).turn, kLongRun);
}

}  // namespace
}  // namespace ot::registry
