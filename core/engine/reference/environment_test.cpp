// The reference's world and rules against worked examples, so that the oracle does not share a
// misreading with the engine that the differential test would never see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/compile/compile.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/reference/environment.h"
#include "core/engine/reference/rules.h"

namespace ot::reference {
namespace {

// The returned config has one machine, M, whose only field is a tracked location, so a world built
// from it counts occupancy for machine index 0. The environment text is spliced in as a top-level
// block and must end with a newline, or the state_machines key would run on from its last line.
std::shared_ptr<const model::Config> Compiled(const std::string& environment) {
  const std::string yaml =
      "type: ostrel_scenario\nname: World\n" + environment +
      "state_machines:\n  M:\n    init_state: A\n"
      "    fields: {locations: [{name: pos, tracked: true}]}\n"
      "    states:\n      A:\n        events: [{name: go, actions: [{type: transition, state: A}]}]\n"
      "        probabilities: [[0.5, 0.5]]\n";
  const compile::CompileResult r = compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(yaml, "")});
  // An EXPECT records compile errors without leaving the function, and the config is returned
  // either way, so each caller asserts that it is not null before building a world on it.
  EXPECT_EQ(compile::Join(compile::ErrorIssues(r.Issues)), "");
  return r.Config;
}

// The cells come out in row-major order. The F member is read whatever the layer's type, so the
// layer has to be a float one.
std::vector<double> Floats(const World& w, int64_t layer) {
  std::vector<double> out;
  for (int64_t c = 0; c < w.CellCount(); ++c) out.push_back(w.Read(layer, c).F);
  return out;
}

struct DiffuseCase {
  std::string name;
  std::string environment;
  std::vector<double> want;  // the layer's cells after one turn's rules
};

class Diffusion : public ::testing::TestWithParam<DiffuseCase> {};

// The cells are initialised first, from a generator of their own, and then the rules of turn 1 run
// once. The comparison of doubles is exact, so the wanted values carry the rounding of the
// additions in their order: the corner keeps 1 - 0.4 = 0.6, then gains 0.1 twice and ends at
// 0.7999999999999999, not 0.8.
TEST_P(Diffusion, SharesGoToTheNeighboursAndStayWhereNoneTakesThem) {
  const auto cfg = Compiled(GetParam().environment);
  ASSERT_NE(cfg, nullptr);
  World w(*cfg);
  random::Pcg inits(1, ~uint64_t{0});
  InitialiseLayers(*cfg, w, inits);
  random::Pcg rng(1, 1);
  ApplyRules(*cfg, w, 1, rng);
  EXPECT_EQ(Floats(w, 0), GetParam().want);
}

// With four neighbours a diffusion of 0.4 sends 0.4 / 4 = 0.1 each way. In the walls case the
// middle cell keeps 0.6 and takes back the north, south and east shares, while only the west one
// leaves. In the decay case turn 1 matches the rule with offset 1 alone, so 2.0 halves once to 1;
// both rules firing would give 0.5.
INSTANTIATE_TEST_SUITE_P(
    Rules, Diffusion,
    ::testing::Values(DiffuseCase{"centre",
                                  R"y(environment:
  type: grid2d
  size: [3, 3]
  layers: {heat: {type: float, init: {expr: "if(row_of(cell) == 1, if(col_of(cell) == 1, 1.0, 0.0), 0.0)"}}}
  rules: [{layer: heat, diffuse: 0.4}]
)y",
                                  {0, 0.1, 0, 0.1, 0.6, 0.1, 0, 0.1, 0}},
                      // The north and west shares stay in the corner, added after the cell gave its fraction.
                      DiffuseCase{"corner",
                                  R"y(environment:
  type: grid2d
  size: [3, 3]
  layers: {heat: {type: float, init: {expr: "if(row_of(cell) + col_of(cell) == 0, 1.0, 0.0)"}}}
  rules: [{layer: heat, diffuse: 0.4}]
)y",
                                  {0.7999999999999999, 0.1, 0, 0.1, 0, 0, 0, 0, 0}},
                      // A share toward a wall stays; the wall cell itself, holding heat, gives none away.
                      DiffuseCase{"walls",
                                  R"y(environment:
  type: grid2d
  size: [1, 3]
  layers:
    heat: {type: float, init: {expr: "if(col_of(cell) == 0, 0.0, 1.0)"}}
    wall: {type: int, init: {expr: "if(col_of(cell) == 2, 1, 0)"}}
  blocked_by: wall
  rules: [{layer: heat, diffuse: 0.4, respect_walls: true}]
)y",
                                  {0.1, 0.8999999999999999, 1}},
                      DiffuseCase{"decay_every_other_turn_from_the_first",
                                  R"y(environment:
  type: grid2d
  size: [1, 2]
  layers: {heat: {type: float, init: 2.0}}
  rules: [{layer: heat, decay: 0.5, every: 2, offset: 1}, {layer: heat, decay: 0.5, every: 2}]
)y",
                                  {1, 1}}),
    [](const ::testing::TestParamInfo<DiffuseCase>& c) { return c.param.name; });

TEST(World, NeighboursWrapOnATorusAndEndAtTheEdgeOfABoundedGrid) {
  const auto torus = Compiled("environment: {type: grid2d, boundary: toroidal, size: [3, 3]}\n");
  const auto bounded = Compiled("environment: {type: grid2d, neighbourhood: moore, size: [3, 3]}\n");
  ASSERT_NE(torus, nullptr);
  ASSERT_NE(bounded, nullptr);
  const World t(*torus);
  const World b(*bounded);
  // Slots: north, west, south, east (then the diagonals under moore).
  EXPECT_EQ(t.Neighbours(0), (std::vector<int64_t>{6, 2, 3, 1}));
  // In the corner only south (3), east (1) and the south-east diagonal (4) exist; the other slots
  // hold -1 rather than being dropped, so a slot keeps its meaning at the edge.
  EXPECT_EQ(b.Neighbours(0), (std::vector<int64_t>{-1, -1, 3, 1, -1, 4, -1, -1}));
  // A direction counts from 1 and a slot from 0, so direction 1 is slot 0 (north) and direction 6
  // is slot 5 (south-east).
  EXPECT_EQ(t.Neighbour(0, 1), 6);
  EXPECT_EQ(t.Neighbour(0, 5), std::nullopt);  // no diagonal under von_neumann
  EXPECT_EQ(b.Neighbour(0, 1), std::nullopt);
  EXPECT_EQ(b.Neighbour(0, 6), 4);
}

// On this 2 by 2 grid cells 0 and 1 are the top row, 2 and 3 the bottom one, and the wall is cell
// 1. The two refusals have different causes: slot 4 from cell 2 ends on the wall, while slot 5
// from cell 0 ends on the open cell 3 but passes beside the wall.
TEST(World, ADiagonalStepNeedsBothCellsBesideItOpen) {
  const auto cfg = Compiled(R"y(environment:
  type: grid2d
  neighbourhood: moore
  size: [2, 2]
  layers: {wall: {type: int, init: {expr: "if(row_of(cell) == 0, if(col_of(cell) == 1, 1, 0), 0)"}}}
  blocked_by: wall
)y");
  ASSERT_NE(cfg, nullptr);
  World w(*cfg);
  random::Pcg inits(1, ~uint64_t{0});
  InitialiseLayers(*cfg, w, inits);
  // From 1:0 north-east to 0:1 (a wall) and from 0:0 south-east to 1:1 past the wall at 0:1.
  EXPECT_FALSE(w.OpenSlot(2, 4));
  EXPECT_FALSE(w.OpenSlot(0, 5));
  EXPECT_TRUE(w.OpenSlot(0, 2));
  EXPECT_FALSE(w.Passable(1));
}

// Location 0:1 is cell 1 and 1:1 is cell 3. Two arrivals put 2 on cell 1, the move to b leaves 1
// on each, b to b changes nothing, and the arrival from off the grid makes cell 3 hold 2. Leaving
// for nowhere then takes one away.
TEST(World, OccupancyFollowsMovesAndIgnoresUnplacedEnds) {
  const auto cfg = Compiled("environment: {type: grid2d, size: [2, 2]}\n");
  ASSERT_NE(cfg, nullptr);
  World w(*cfg);
  const spatial::LocationID a = spatial::LocationID::FromGrid(0, 1);
  const spatial::LocationID b = spatial::LocationID::FromGrid(1, 1);
  w.Move(0, spatial::LocationID::Unplaced(), a);
  w.Move(0, spatial::LocationID::Unplaced(), a);
  w.Move(0, a, b);
  w.Move(0, b, b);
  w.Move(0, spatial::LocationID::FromGrid(5, 5), b);  // from off the grid: it only arrives
  EXPECT_EQ(w.Occupants(0, 1), 1);
  EXPECT_EQ(w.Occupants(0, 3), 2);
  w.Move(0, b, spatial::LocationID::Unplaced());
  EXPECT_EQ(w.Occupants(0, 3), 1);
}

}  // namespace
}  // namespace ot::reference
