// Planned births: a spawn the plan creates makes the same rows, with the same draws, as the
// general creation does from the same seed.
#include "core/engine/runtime/actions/spawn_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using testing::TestRun;

// A ewe on a 4 by 3 grid that bears a lamb at every step. POS and HOME are the init
// expressions of its two locations, FROM how the lamb's energy is set from the ewe's.
constexpr const char* kFlock = R"yaml(type: ostrel_scenario
name: Flock
environment:
  type: grid2d
  size: [4, 3]
state_machines:
  Ewe:
    init_state: Grazing
    spawn: {seed: 1}
    fields:
      counters: [{name: energy, init: {expr: "random_int(50)"}}, {name: mood, init: {expr: "random_int(9)"}}]
      locations:
        - {name: pos, tracked: true, init: {expr: "POS"}}
        - {name: home, init: {expr: "HOME"}}
    states:
      Grazing:
        events:
          - name: breed
            actions: [{type: new_entity, entity: Ewe, fields: {energy: FROM}}]
)yaml";

std::string Flock(const std::string& pos, const std::string& home, const std::string& from) {
  std::string yaml = kFlock;
  for (const auto& [key, value] : {std::pair{"POS", pos}, {"HOME", home}, {"FROM", from}}) {
    yaml.replace(yaml.find(key), std::string(key).size(), value);
  }
  return yaml;
}

// What the births made: each lamb's fields in field order, and how the spawn was planned.
struct Births {
  std::vector<std::vector<int64_t>> lambs;
  size_t pos = 0;  // the tracked location's place among the fields
  bool planned = false;
};

Births Breed(const std::string& yaml, int64_t lambs) {
  TestRun t(yaml, 1, Options{.Seed = FixedSeed{.Value = 11}});
  Births out;
  if (t.run == nullptr) return out;
  PartitionRuntime& part = t.Part();
  const model::StateMachine& ewe = t.cfg->StateMachines[0];
  const model::Action& breed = ewe.States[0].Events[0].Actions[0];
  for (int64_t i = 0; i < lambs; ++i) {
    const model::EntityHandle mother{0, 0};
    const model::EntityHandle lamb =
        ExecuteAction(*t.run, part, mother, t.View(mother), breed, nullptr, 0, &part.scratch.step, false).first;
    std::vector<int64_t> fields;
    for (size_t f = 0; f < ewe.Fields.size(); ++f) {
      fields.push_back(t.run->live().Int(t.View(lamb), static_cast<model::FieldIdx>(f)));
    }
    out.lambs.push_back(fields);
  }
  const SpawnPlan& plan = part.births.plans.Of(breed, ewe, ewe, &ewe.States[0], *part.births.creator, 0);
  out.pos = static_cast<size_t>(model::ResolveField(ewe, "pos"));
  out.planned = plan.planned;
  return out;
}

TEST(SpawnPlan, DrawnLocationsMakeTheRowsOfTheGeneralCreation) {
  struct Case {
    std::string name, pos, home;
  };
  const std::vector<Case> cases = {
      {"both on the grid", "located_at(random_int(4), random_int(3))", "located_at(random_int(4), random_int(3))"},
      // Rows and columns past the grid: out of bounds for the tracked location only.
      {"past the grid", "located_at(random_int(6), random_int(5))", "located_at(random_int(9), random_int(7))"},
      {"then another expression", "located_at(random_int(4), random_int(3))", "located_at(1 + random_int(2), 0)"},
      {"spelt otherwise", "located_at(0 + random_int(4), random_int(2 + 1))", "located_at(random_int(9) % 4, 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Births planned = Breed(Flock(c.pos, c.home, "{from: energy}"), 40);
    const Births general = Breed(Flock(c.pos, c.home, "{expr: \"max(energy, 0)\"}"), 40);
    EXPECT_TRUE(planned.planned);
    EXPECT_FALSE(general.planned);
    EXPECT_EQ(planned.lambs, general.lambs);
    ASSERT_EQ(planned.lambs.size(), 40U);
  }
  // Past the grid, some lambs stay unplaced: the refusal of a tracked location is compared too.
  const Births past = Breed(Flock(cases[1].pos, cases[1].home, "{from: energy}"), 40);
  EXPECT_TRUE(std::ranges::any_of(past.lambs, [&past](const std::vector<int64_t>& lamb) {
    return lamb[past.pos] == spatial::LocationID::kUnplacedValue;
  }));
}

// A copy of the spawner's age takes its age in turns, which its cells do not hold.
TEST(SpawnPlan, ACopiedAgeIsTheSpawnersAge) {
  std::string yaml = Flock("located_at(random_int(4), random_int(3))", "located_at(0, 0)", "{from: Age}");
  TestRun t(yaml, 1, Options{.Seed = FixedSeed{.Value = 11}});
  ASSERT_NE(t.run, nullptr);
  t.BeginTurn(6);
  PartitionRuntime& part = t.Part();
  const model::StateMachine& ewe = t.cfg->StateMachines[0];
  const model::EntityHandle mother{0, 0};
  const int64_t age = t.run->live().Value(t.View(mother), ewe.AgeIdx).I;
  ASSERT_GT(age, 0);
  const model::EntityHandle lamb =
      ExecuteAction(*t.run, part, mother, t.View(mother), ewe.States[0].Events[0].Actions[0], nullptr, 0,
                    &part.scratch.step, false)
          .first;
  EXPECT_EQ(t.run->live().Int(t.View(lamb), model::ResolveField(ewe, "energy")), age);
}

}  // namespace
}  // namespace ot::runtime
