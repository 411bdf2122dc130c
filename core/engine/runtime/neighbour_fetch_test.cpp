// The neighbour cells the turn loop fetches ahead for a machine's moves.
#include "core/engine/runtime/neighbour_fetch.h"

#include <gtest/gtest.h>

#include <string>

#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

// Three machines that differ in what their move reads. Climber compares float scent cells around
// pos, Drifter moves in a fixed direction and reads no cells, and Counter has the same shape as
// Climber but compares cells of the int layer count. Climber declares home ahead of pos, so a plan
// that simply took the first location field would name the wrong one.
constexpr const char* kScenario = R"yaml(type: ostrel_scenario
name: neighbour_fetch
run_seed: 3
default_turns: 1
environment:
  type: grid2d
  boundary: toroidal
  size: [8, 8]
  layers:
    scent: {type: float, init: {expr: "col_of(cell) * 0.5"}}
    count: {type: int, init: {expr: "row_of(cell)"}}
state_machines:
  Climber:
    init_state: Roam
    spawn: {seed: 2}
    fields:
      locations:
        - {name: home, init: {expr: "located_at(0, 0)"}}
        - {name: pos, tracked: true, init: {expr: "located_at(0, 7)"}}
    states:
      Roam:
        decision: first_wins
        events:
          - name: climb
            actions:
              - type: move
                direction: >-
                  if(cell_value(scent, neighbour(pos, dir_north)) >= cell_value(scent, neighbour(pos, dir_east)),
                  dir_north, dir_east)
  Drifter:
    init_state: Roam
    spawn: {seed: 2}
    fields:
      locations:
        - {name: pos, tracked: true, init: {expr: "located_at(7, 7)"}}
    states:
      Roam:
        decision: first_wins
        events:
          - name: drift
            actions:
              - {type: move, direction: dir_north}
  Counter:
    init_state: Roam
    spawn: {seed: 2}
    fields:
      locations:
        - {name: pos, tracked: true, init: {expr: "located_at(3, 0)"}}
    states:
      Roam:
        decision: first_wins
        events:
          - name: count
            actions:
              - type: move
                direction: >-
                  if(cell_value(count, neighbour(pos, dir_north)) >= cell_value(count, neighbour(pos, dir_south)),
                  dir_north, dir_south)
)yaml";

// A move that reads the float cells next to the location it moves is planned with that layer
// and field; a move that reads no cells, or cells not held as floats, gets no plan.
TEST(NeighbourFetchOf, PlansTheFloatLayerAMoveReadsAroundItsLocation) {
  testing::TestRun t(kScenario);
  // Stops here if the scenario gave no run, since the cases below dereference it.
  ASSERT_NE(t.run, nullptr);
  const struct {
    std::string machine;
    std::string layer;  // empty: no plan
    std::string field;
  } cases[] = {{"Climber", "scent", "pos"}, {"Drifter", "", ""}, {"Counter", "", ""}};
  for (const auto& c : cases) {
    // Names the machine in a failure message, as the cases share the same checks.
    SCOPED_TRACE(c.machine);
    const model::MachineIdx m = t.cfg->StateMachineIndex.at(c.machine);
    const NeighbourFetch plan = NeighbourFetchOf(*t.run, m);
    if (c.layer.empty()) {
      // A null reading is what marks the absence of a plan; the other members are not looked at in
      // that case.
      EXPECT_EQ(plan.reading, nullptr);
      continue;
    }
    ASSERT_NE(plan.reading, nullptr);
    // The plan must point at this run's own grid object, not at an equal copy.
    EXPECT_EQ(plan.live, t.run->grid.get());
    // The expected index is looked up by name, so the test does not depend on how layers are
    // numbered.
    EXPECT_EQ(plan.layer, t.run->grid->Env().LayerIndex.at(c.layer));
    const auto& fields = t.cfg->StateMachines[static_cast<size_t>(m)].Fields;
    // Guards the indexing below; a negative field index turns into a huge size_t and fails here
    // too.
    ASSERT_LT(static_cast<size_t>(plan.field), fields.size());
    EXPECT_EQ(fields[static_cast<size_t>(plan.field)].Name, c.field);
  }
}

}  // namespace
}  // namespace ot::runtime
