// The neighbour cells the turn loop fetches ahead for a machine's moves.
#include "core/engine/runtime/environment/neighbour_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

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
  ASSERT_NE(t.run, nullptr);
  const struct {
    std::string machine;
    std::string layer;  // empty: no plan
    std::string field;
  } cases[] = {{"Climber", "scent", "pos"}, {"Drifter", "", ""}, {"Counter", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    const model::MachineIdx m = t.cfg->StateMachineIndex.at(c.machine);
    const NeighbourFetch plan = NeighbourFetchOf(*t.run, m);
    if (c.layer.empty()) {
      EXPECT_EQ(plan.reading, nullptr);
      continue;
    }
    ASSERT_NE(plan.reading, nullptr);
    EXPECT_EQ(plan.live, t.run->grid.get());
    EXPECT_EQ(plan.layer, t.run->grid->Env().LayerIndex.at(c.layer));
    const auto& fields = t.cfg->StateMachines[static_cast<size_t>(m)].Fields;
    ASSERT_LT(static_cast<size_t>(plan.field), fields.size());
    EXPECT_EQ(fields[static_cast<size_t>(plan.field)].Name, c.field);
  }
}

// Walkers of a second machine that feed the climbers' scent too, so that they share their
// partition and worklist, each after a random step.
constexpr const char* kDrifters = R"yaml(  Drifter:
    init_state: Roam
    spawn: {seed: 12}
    fields:
      locations:
        - {name: pos, tracked: true, init: {expr: "located_at(random_int(6), random_int(6))"}}
    states:
      Roam:
        decision: first_wins
        events:
          - name: drift
            actions:
              - {type: move, direction: "1 + random_int(4)"}
              - {type: update, field: env.scent, at: pos, operator: add, value: 0.5}
)yaml";

// Climbers on a small grid whose scent has ties, each choosing its way up it by `cmp` and
// feeding the cell it reaches, and the machines of `others`: the quiet move picks the
// direction from the cells itself.
std::string ClimbScenario(const std::string& boundary, const std::string& cmp, const std::string& scheduling,
                          const std::string& others) {
  const auto read = [](const char* direction) {
    return std::string("cell_value(scent, neighbour(pos, ") + direction + "))";
  };
  return R"yaml(type: ostrel_scenario
name: climb
run_seed: 5
default_turns: 1
)yaml" + scheduling +
         R"yaml(
environment:
  type: grid2d
  boundary: )yaml" +
         boundary + R"yaml(
  size: [6, 6]
  layers:
    scent: {type: float, init: {expr: "(row_of(cell) % 2) * 1.0 + (col_of(cell) % 3) * 0.5"}}
state_machines:
  Climber:
    init_state: Roam
    spawn: {seed: 20}
    fields:
      locations:
        - {name: pos, tracked: true, init: {expr: "located_at(random_int(6), random_int(6))"}}
    states:
      Roam:
        decision: first_wins
        events:
          - name: climb
            actions:
              - type: move
                direction: >-
                  if()yaml" +
         read("dir_north") + " " + cmp + " max(max(" + read("dir_east") + ", " + read("dir_south") + "), " +
         read("dir_west") + "), dir_north, if(" + read("dir_east") + " " + cmp + " max(" + read("dir_south") + ", " +
         read("dir_west") + "), dir_east, if(" + read("dir_south") + " " + cmp + " " + read("dir_west") +
         R"yaml(, dir_south, dir_west)))
              - {type: update, field: env.scent, at: pos, operator: add, value: 1}
)yaml" + others;
}

// The climbers and the scent after a few turns, with the event log on (every move evaluated
// and recorded) or off (the quiet move with its planned direction, fired with the write after
// it).
std::string Climbed(const std::string& yaml, bool logged) {
  const auto cfg = testing::CompileScenario(yaml);
  const auto sink = std::make_shared<telemetry::MemorySink>();
  const std::unique_ptr<Experiment> run = testing::SeededRun(cfg, 11, 0, logged ? sink : nullptr, logged, false);
  const auto plan = NeighbourFetchOf(*run, 0);
  EXPECT_TRUE(plan.choice.has_value());
  const auto ran = run->Run(ot::Context::Background(), 6, std::nullopt);
  EXPECT_TRUE(ran.has_value());
  std::string out = testing::Population(*run);
  const space::World& w = *run->grid;
  for (int64_t cell = 0; cell < w.CellCount(); ++cell) out += " " + std::to_string(w.ReadCell(plan.layer, cell)->F);
  return out;
}

// Whichever way the grid ends and the cells compare, ties included, the quiet move takes each
// climber where the evaluated move does; on a bounded grid the reads off its edge leave the
// move to the evaluator. Entries of another machine between the climbers' step as theirs.
TEST(NeighbourFetchOf, APlannedDirectionMovesAsTheEvaluatedOne) {
  const struct {
    std::string boundary;
    std::string cmp;
    std::string scheduling;
    std::string others;
  } cases[] = {
      {"toroidal", ">=", "", ""},        {"toroidal", ">", "", ""},
      {"bounded", ">=", "", ""},         {"toroidal", ">=", "scheduling: {update: sync}", ""},
      {"toroidal", ">=", "", kDrifters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boundary + " " + c.cmp + " " + c.scheduling + (c.others.empty() ? "" : " with drifters"));
    const std::string yaml = ClimbScenario(c.boundary, c.cmp, c.scheduling, c.others);
    EXPECT_EQ(Climbed(yaml, false), Climbed(yaml, true));
  }
}

}  // namespace
}  // namespace ot::runtime
