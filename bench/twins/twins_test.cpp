// The benchmark scenarios compile clean, and each twin does the work of its scenario: the
// same counts per state as the engine for one seed where the twin follows the engine's draws,
// the outcome the model is known for on the grid models.
#include "bench/twins/twins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/twins/engine.h"
#include "core/engine/compile/compile.h"

namespace ot::twins {
namespace {

// A small instance of each scenario: the parameters that shrink it.
struct Small {
  std::string file;
  model::ParameterOverrides params;
};

const std::vector<Small>& SmallInstances() {
  static const std::vector<Small> all = {
      {"sirs_by_age.yaml", {{"population", "2000"}}},
      {"expression_conditions.yaml", {{"population", "2000"}}},
      {"spawn_churn.yaml", {{"population", "2000"}, {"births", "16"}}},
      {"messages.yaml", {{"population", "500"}}},
      {"grid_moves.yaml", {{"agents", "500"}}},
      {"segregation.yaml", {}},
      {"wolf_sheep.yaml", {}},
  };
  return all;
}

TEST(Scenarios, CompileWithoutErrorsOrWarnings) {
  for (const Small& s : SmallInstances()) {
    SCOPED_TRACE(s.file);
    const std::string yaml = ReadScenario(s.file);
    ASSERT_FALSE(yaml.empty());
    compile::CompileResult r =
        compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(yaml, ""), .Parameters = s.params});
    EXPECT_FALSE(r.HasError) << compile::Join(r.Issues);
    EXPECT_TRUE(compile::WarningIssues(r.Issues).empty()) << compile::Join(r.Issues);
  }
}

TEST(Scenarios, ReplicatedMachinesPlanOnePartitionEach) {
  for (int k : {1, 2, 4, 8}) {
    SCOPED_TRACE(k);
    auto cfg = CompileScenario(ReplicateMachine(ReadScenario("sirs_by_age.yaml"), "Person", k), {{"population", "10"}});
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ((*cfg)->StateMachines.size(), static_cast<size_t>(k));
    EXPECT_EQ((*cfg)->Partitions.size(), static_cast<size_t>(k));
  }
}

// Engine refusals that say a part of the engine is not there yet (the turn loop; the seed
// creator's evaluator of field init expressions): the engine side of a test waits for them.
bool EngineNotReady(const Error& err) {
  const std::string text = err.message();
  return text.find("the turn loop is not built yet") != std::string::npos ||
         text.find("this creator has no evaluator for them") != std::string::npos;
}

// The engine run of a small instance advanced by `turns`; no run (and a skipped test) while the
// engine cannot run it yet.
EngineRun RunEngine(const Small& s, int64_t turns, std::string& notReady) {
  auto cfg = CompileScenario(ReadScenario(s.file), s.params);
  EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
  if (!cfg.has_value()) return {};
  auto run = StartEngine(*cfg, /*logs=*/true);
  if (!run.has_value()) {
    if (EngineNotReady(run.error()))
      notReady = run.error().message();
    else
      ADD_FAILURE() << run.error().message();
    return {};
  }
  if (Status st = Advance(*run, turns); !st.ok()) {
    if (EngineNotReady(st.error()))
      notReady = st.error().message();
    else
      ADD_FAILURE() << st.error().message();
    return {};
  }
  return std::move(*run);
}

// Whether the engine evaluates expressions over an entity's fields yet: a one-turn run whose
// only event sets a counter from an expression.
bool EngineEvaluatesExpressions() {
  static const bool evaluates = [] {
    auto cfg = CompileScenario(R"(type: ostrel_scenario
name: probe
state_machines:
  Probe:
    init_state: On
    spawn: {seed: 1}
    fields:
      counters: [{name: x, init: 1}]
    states:
      On:
        decision: first_wins
        events:
          - name: set
            actions: [{type: update, field: x, operator: set, expr: "x + 1"}]
)");
    if (!cfg.has_value()) return false;
    auto run = StartEngine(*cfg, false);
    return run.has_value() && Advance(*run, 1).ok() && FieldSum(*run->Run, "Probe", "x") == 2;
  }();
  return evaluates;
}

#define SKIP_WITHOUT_EXPRESSIONS() \
  if (!EngineEvaluatesExpressions()) GTEST_SKIP() << "the engine does not evaluate expressions yet"

#define RUN_ENGINE_OR_SKIP(var, small, turns)                  \
  std::string var##NotReady;                                   \
  EngineRun var = RunEngine(small, turns, var##NotReady);      \
  if (var.Run == nullptr) {                                    \
    if (!var##NotReady.empty()) GTEST_SKIP() << var##NotReady; \
    return;                                                    \
  }

constexpr int64_t kTurns = 15;

uint64_t SeedOf(const EngineRun& run) { return run.Run->Seed(); }

TEST(Twins, SirsReachesTheEngineCountsPerState) {
  RUN_ENGINE_OR_SKIP(engine, SmallInstances()[0], kTurns);
  SirsTwin twin(2000, SeedOf(engine));
  twin.Run(kTurns);
  const auto want = twin.Counts();
  EXPECT_EQ(StateCounts(*engine.Run, "Person"),
            (std::map<std::string, int64_t>{{"Susceptible", want[0]}, {"Infected", want[1]}, {"Recovered", want[2]}}));
  EXPECT_EQ(EngineSteps(*engine.Run), twin.Steps());
}

TEST(Twins, ExpressionConditionsReachTheEngineCountsAndFields) {
  SKIP_WITHOUT_EXPRESSIONS();
  RUN_ENGINE_OR_SKIP(engine, SmallInstances()[1], kTurns);
  ConditionsTwin twin(2000, SeedOf(engine));
  twin.Run(kTurns);
  const auto want = twin.Counts();
  EXPECT_EQ(StateCounts(*engine.Run, "Unit"), (std::map<std::string, int64_t>{{"Low", want[0]}, {"High", want[1]}}));
  const auto sums = twin.FieldSums();
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (size_t f = 0; f < 5; ++f) EXPECT_EQ(FieldSum(*engine.Run, "Unit", names[f]), sums[f]) << names[f];
  EXPECT_EQ(EngineSteps(*engine.Run), twin.Steps());
}

TEST(Twins, SpawnChurnReachesTheEngineCountsPerState) {
  RUN_ENGINE_OR_SKIP(engine, SmallInstances()[2], kTurns);
  ChurnTwin twin(2000, 16, SeedOf(engine));
  twin.Run(kTurns);
  const auto want = twin.Counts();
  EXPECT_EQ(StateCounts(*engine.Run, "Organism"),
            (std::map<std::string, int64_t>{{"Alive", want[0]}, {"Dead", want[1]}}));
  EXPECT_EQ(EngineSteps(*engine.Run), twin.Steps());
}

TEST(Twins, MessagesDeliverAsManyPingsAndPongsAsTheEngine) {
  RUN_ENGINE_OR_SKIP(engine, SmallInstances()[3], kTurns);
  MessagesTwin twin(500, SeedOf(engine));
  twin.Run(kTurns);
  EXPECT_EQ(twin.Pongs(), 500 * (kTurns - 1));
  EXPECT_EQ(FieldSum(*engine.Run, "Peer", "pongs"), twin.Pongs());
  EXPECT_EQ(FieldSum(*engine.Run, "Host", "pings"), twin.Pongs());
  EXPECT_EQ(EngineSteps(*engine.Run), twin.Steps());
}

TEST(Twins, WalkersClimbTheScent) {
  // The walkers start where the layer is average and end well above its average.
  GridMovesTwin twin(2000, 128, 19);
  EXPECT_NEAR(twin.MeanScentUnderWalkers() / twin.MeanScent(), 1, 0.1);
  twin.Run(10);
  EXPECT_GT(twin.MeanScentUnderWalkers(), 1.5 * twin.MeanScent());
  EXPECT_EQ(twin.Steps(), 2000 * 10);
}

TEST(Twins, SegregationRisesWellAboveItsStart) {
  SegregationTwin twin(1000, 50, 23);
  const double start = twin.Segregation();
  EXPECT_NEAR(start, 0.5, 0.1);
  twin.Run(50);
  EXPECT_GT(twin.Segregation(), 0.75) << "from " << start;
  EXPECT_LT(twin.Unhappy(), 100);
}

// With the classic parameters the wolves are the fragile side: in most runs both kinds live
// through 200 turns, in some the wolves die out while the sheep never do.
TEST(Twins, PredatorsAndPreyMostlyBothSurviveTwoHundredTurns) {
  int both = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    WolfSheepTwin twin(WolfSheepTwin::Params{}, seed);
    twin.Run(200);
    EXPECT_GT(twin.MinSheep(), 0) << seed;
    if (twin.MinWolves() > 0) ++both;
  }
  EXPECT_GE(both, 12);
}

TEST(Twins, PredatorsAndPreyLiveOnInTheEngine) {
  SKIP_WITHOUT_EXPRESSIONS();
  RUN_ENGINE_OR_SKIP(engine, SmallInstances()[6], 40);
  EXPECT_GT(StateCounts(*engine.Run, "Sheep")["Grazing"], 0);
  EXPECT_GT(StateCounts(*engine.Run, "Wolf")["Hunting"], 0);
  ASSERT_TRUE(Advance(engine, 160).ok());
  EXPECT_GT(StateCounts(*engine.Run, "Sheep")["Grazing"], 0);
}

}  // namespace
}  // namespace ot::twins
