// Building an engine run: the run seed, the partitions of a plan, the environment partition and
// the lookup of entities by id.
#include "core/engine/runtime/experiment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using testing::CompileScenario;

// Machine indexes follow the order written here, so Cat is 0 and Stone is 1, and the seeds give
// two cats and one stone. The indexes and counts checked below rest on that order and those
// numbers.
constexpr const char* kTwoMachines = R"(type: ostrel_scenario
name: Yard
state_machines:
  Cat:
    init_state: Napping
    spawn: {seed: 2}
    states:
      Napping:
        events:
          - name: wake
            actions: [{type: transition, state: Napping}]
        probabilities: [[0.5, 0.5]]
  Stone:
    passive: true
    init_state: Lying
    spawn: {seed: 1}
    states:
      Lying:
        terminal: true
)";

TEST(Experiment, TheRunSeedComesFromTheSourceTheScenarioOrTheDefault) {
  model::Config none;
  model::Config zero;
  zero.RunSeed = 0;
  struct Case {
    const char* name;
    SeedSource source;
    const model::Config* cfg;
    uint64_t seed;
    std::string label;
  };
  // A run_seed of 0 counts as given: it yields seed 0 labelled run_seed, while an absent one falls
  // back to 2026. The last case pairs 7 with a config that has its own seed, to show which of the
  // two wins.
  const Case cases[] = {
      {"no run_seed", ScenarioSeed{}, &none, 2026, "default"},
      {"run_seed 0", ScenarioSeed{}, &zero, 0, "run_seed"},
      {"a fixed seed wins", FixedSeed{.Value = 7}, &zero, 7, "fixed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedSeed r = ResolveSeed(c.source, *c.cfg);
    EXPECT_EQ(r.Seed, c.seed);
    EXPECT_EQ(r.Label, c.label);
  }
  // Only the label is checked, because a drawn seed has no value known beforehand.
  EXPECT_EQ(ResolveSeed(DrawnSeed{}, none).Label, "drawn");
}

TEST(Experiment, AnEmptyPlanRunsEveryMachineInOnePartition) {
  auto cfg = std::make_shared<model::Config>(*CompileScenario(kTwoMachines));
  // The compiled config is copied above so that its plan can be emptied here, before NewExperiment
  // reads it.
  cfg->Partitions.clear();
  auto run = NewExperiment(cfg);
  ASSERT_EQ(run->partitions.size(), 1u);
  EXPECT_EQ(run->partitions[0]->machines, (std::vector<model::MachineIdx>{0, 1}));
  // The stones are passive: their machine never steps.
  EXPECT_EQ(run->partitions[0]->stepMachines, (std::vector<model::MachineIdx>{0}));
  EXPECT_EQ(EnvironmentPartition(*run).value(), 0);
}

TEST(Experiment, EntitiesAreFoundByTheirID) {
  auto run = testing::SeededRun(CompileScenario(kTwoMachines), 7, 1, nullptr);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 1, std::nullopt).ok());
  const auto cat = run->FindInstanceByID("Cat", 2);
  ASSERT_TRUE(cat.has_value());
  // Ids start at 1 and the handle's second number at 0, so cat 2 is {0, 1}; id 3 lies past the two
  // seeded cats.
  EXPECT_EQ(cat->first, (model::EntityHandle{0, 1}));
  EXPECT_FALSE(run->FindInstanceByID("Cat", 3).has_value());
  EXPECT_FALSE(run->FindInstanceByID("Dog", 1).has_value());
  EXPECT_TRUE(run->FindInstanceByID("Stone", 1).has_value());
  EXPECT_EQ(run->InstanceCount(), 3);
}

}  // namespace
}  // namespace ot::runtime
