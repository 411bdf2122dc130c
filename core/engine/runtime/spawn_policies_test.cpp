// Spawn policies: how many entities min_active and probability create, what they draw, and
// that the entities they create step in the turn that made them.
#include "core/engine/runtime/spawn_policies.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/random/uniform.h"
#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using testing::CompileScenario;

// One machine whose hens either stay in Roaming or settle into the terminal state Done, with even
// weights. Its own policy keeps two hens; Coop replaces that policy, while the last test runs the
// scenario as written.
constexpr const char* kHens = R"(type: ostrel_scenario
name: Coop
state_machines:
  Hen:
    init_state: Roaming
    spawn: {min_active: 2}
    states:
      Roaming:
        events:
          - name: settle
            actions: [{type: transition, state: Done}]
        probabilities: [[0.5, 0.5]]
      Done:
        terminal: true
)";

// A run of the coop whose hen machine has exactly the given policy, with no hen yet.
struct Coop {
  // The order of these members matters: run is built from cfg, part refers into run, and hen
  // refers into cfg.
  std::shared_ptr<const model::Config> cfg = CompileScenario(kHens);
  std::unique_ptr<Experiment> run = NewExperiment(cfg, Options{.Seed = FixedSeed{.Value = 3}});
  PartitionRuntime& part = *run->partitions[0];
  const model::StateMachine& hen = cfg->StateMachines[0];

  explicit Coop(model::SpawnPolicy policy) {
    // Machine index 0 must match hen, the first state machine, because the policy looks up its
    // archetype by index and creates from the pointer.
    part.births.policies = {{.machineIdx = 0, .machine = &hen, .policy = policy}};
  }

  // Rows: `active` active (the first `passive` of them passive) and `pending` pending.
  void Populate(int64_t active, int64_t pending, int64_t passive) {
    for (int64_t i = 0; i < active; ++i)
      ASSERT_TRUE(part.births.creator->CreateEntity(hen, &hen.States[0], store::Sampled{}).ok());
    // Moving a row to Done is what makes it passive. The rows are addressed from 0, so Populate
    // needs an empty coop and passive no greater than active.
    for (int64_t i = 0; i < passive; ++i) run->Store->SetState({0, i}, &hen.States[1]);
    for (int64_t i = 0; i < pending; ++i) {
      ASSERT_TRUE(part.births.creator->CreateEntity(hen, &hen.States[0], store::Sampled{.Pending = true}).ok());
    }
  }
  store::Archetype& Hens() { return *run->Store->Archetype(0); }
};

// Each case fills a coop, runs the phase once and compares row counts. The last case has three
// rows but none alive, so a minimum of 2 creates two more.
TEST(SpawnPolicies, MinActiveCountsPendingRowsAsAliveAndPassiveRowsAsNot) {
  struct Case {
    const char* name;
    int64_t active, pending, passive, minActive, created;
  };
  const Case cases[] = {
      {"seven active, two pending, three passive", 10, 2, 3, 10, 1},
      {"twelve alive", 12, 0, 0, 10, 0},
      {"nothing yet", 0, 0, 0, 4, 4},
      {"all passive", 3, 0, 3, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Coop coop({.Strategy = model::SpawnStrategy::kMinActive, .MinActive = c.minActive});
    coop.Populate(c.active, c.pending, c.passive);
    const int64_t before = coop.Hens().TotalCount;
    ASSERT_TRUE(RunSpawnPolicies(*coop.run, coop.part).ok());
    EXPECT_EQ(coop.Hens().TotalCount - before, c.created);
    // Passive rows still belong to ActiveCount, so the difference is the pending rows alone: in
    // the first case 13 rows less 10 active leaves 3, the 2 placed there and the 1 created.
    EXPECT_EQ(coop.Hens().TotalCount - coop.Hens().ActiveCount, c.pending + c.created);  // created pending
  }
}

TEST(SpawnPolicies, ProbabilityMakesOneTrialPerElapsedTurn) {
  struct Case {
    const char* name;
    double probability;
    int64_t count, gap, created;
  };
  const Case cases[] = {
      {"certain, three per success, four turns", 1.0, 3, 4, 12},
      {"never, still drawing", 0.0, 1, 4, 0},
      {"an event-clock jump of forty turns", 0.0, 1, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Coop coop({.Strategy = model::SpawnStrategy::kProbability, .Probability = c.probability, .Count = c.count});
    // No turn runs here, so the elapsed turns are set by hand.
    coop.part.clock.gap = c.gap;
    // A copy of the generator, taken before the phase runs, so that drawing from it leaves the
    // partition's stream untouched.
    random::Pcg expected = coop.part.births.sampler->Rand();
    for (int64_t i = 0; i < c.gap; ++i) random::Float64(expected);
    ASSERT_TRUE(RunSpawnPolicies(*coop.run, coop.part).ok());
    EXPECT_EQ(coop.Hens().TotalCount, c.created);
    // The streams are compared just for the cases without births, where the trials are all that
    // should have drawn.
    if (c.created == 0) {
      EXPECT_EQ(coop.part.births.sampler->Rand().Uint64(), expected.Uint64());  // gap draws, no more
    }
  }
}

TEST(SpawnPolicies, BernoulliSuccessesCountsDrawsBelowP) {
  random::Pcg rng(11, 1);
  random::Pcg copy = rng;
  int64_t below = 0;
  for (int i = 0; i < 1000; ++i) below += random::Float64(copy) < 0.25 ? 1 : 0;
  EXPECT_EQ(BernoulliSuccesses(rng, 1000, 0.25), below);
  // Equal next values show that both generators stand at the same place, so the call made exactly
  // 1000 draws.
  EXPECT_EQ(rng.Uint64(), copy.Uint64());
}

TEST(SpawnPolicies, EntitiesAPolicyCreatesStepInTheTurnThatCreatedThem) {
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = testing::SeededRun(CompileScenario(kHens), 3, 0, sink, false, true);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 1, std::nullopt).ok());
  // From an empty store the minimum of 2 gives two hens, and they are active by the end of the
  // turn, not pending.
  EXPECT_EQ(run->Store->Archetype(0)->ActiveCount, 2);
  EXPECT_EQ(run->partitions[0]->snaps.size(), 2u);  // enrolled before the step phase
  // One decision row per hen, both of turn 1, shows that each stepped in the turn of its birth.
  EXPECT_EQ(testing::ShowColumns(sink->Batches(telemetry::DecisionLog{}), {"turn"}),
            (std::vector<std::string>{"turn=1", "turn=1"}));
}

}  // namespace
}  // namespace ot::runtime
