/*
 * Checks diffusion, decay, assignment and the layer initialisers on grids and graphs small enough
 * to work out by hand. A rule test fills a world, builds a Rules over it, steps it and reads the
 * cells back. Expression programs are compiled by a Cells made from the same environment as the
 * world, so layer names and indices agree. Doubles are mostly compared exactly, because the order
 * of the additions is part of what is being pinned down.
 */
#include "core/engine/runtime/eval/rules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/runtime/eval/test_cells.h"

namespace ot::eval {
namespace {

using namespace testing;  // NOLINT: the fixture's layers and helpers

std::unique_ptr<space::World> NewWorld(std::shared_ptr<spatial::Environment> env) {
  return space::World::New(std::move(env), NoMachines(), nullptr, model::UpdateMode::kAsync);
}

// Both the optional and the kind go unchecked, so the cell must be on the grid; F is the value
// because food is a float layer.
double FoodAt(const space::World& w, int32_t row, int32_t col) { return w.Read(kFood, At(row, col))->F; }

// Runs the rules due at `turn` with a fresh search and stream.
void StepOnce(Rules& rules, int64_t turn, Faults& faults) {
  // The stream starts from the same state at each call, so a program that drew numbers would see
  // the same ones every turn.
  space::Search search;
  ot::random::Pcg rng(1, 1);
  rules.Step(turn, search, &rng, faults);
}

TEST(Diffuse, CentreAndCornerToTheDouble) {
  // With a rate of 0.4 a cell holding 1.0 keeps 0.6 and offers 0.1 to each of its four sides. The
  // corner of the centre grid stays at 0.0 because diagonals get no share.
  const std::vector<model::EnvironmentRule> rules = {{.Layer = kFood, .Step = model::Diffuse{.Rate = 0.4}}};
  Faults faults;

  auto centre = NewWorld(Grid({"...", "...", "..."}));
  ASSERT_TRUE(centre->Write(kFood, At(1, 1), model::UpdateOp::kSet, Float(1.0)));
  Rules on_centre(*centre, rules);
  StepOnce(on_centre, 0, faults);
  EXPECT_EQ(FoodAt(*centre, 1, 1), 0.6);
  for (const auto& [r, c] : {std::pair{0, 1}, {1, 0}, {2, 1}, {1, 2}}) EXPECT_EQ(FoodAt(*centre, r, c), 0.1);
  EXPECT_EQ(FoodAt(*centre, 0, 0), 0.0);

  auto corner = NewWorld(Grid({"...", "...", "..."}));
  ASSERT_TRUE(corner->Write(kFood, At(0, 0), model::UpdateOp::kSet, Float(1.0)));
  Rules on_corner(*corner, rules);
  StepOnce(on_corner, 0, faults);
  // The shares that would leave the grid stay in the cell and are added one at a time: 0.6 + 0.1 +
  // 0.1 ends just below 0.8 in doubles, whereas 0.6 + 0.2 would give 0.8.
  EXPECT_EQ(FoodAt(*corner, 0, 0), 0.7999999999999999);  // 0.6, then the north and west shares
  EXPECT_EQ(FoodAt(*corner, 0, 1), 0.1);
  EXPECT_EQ(FoodAt(*corner, 1, 0), 0.1);
  EXPECT_TRUE(faults.Counts().empty());
}

TEST(Diffuse, WallsAreRespectedWhereAsked) {
  for (const bool respect : {false, true}) {
    SCOPED_TRACE(respect);
    auto w = NewWorld(Grid({"...", ".#.", "..."}));
    ASSERT_TRUE(w->Write(kFood, At(0, 1), model::UpdateOp::kSet, Float(1.0)));
    // The wall cell needs a value of its own to show whether it gives anything away: at this rate
    // it would send 0.2 to each side.
    ASSERT_TRUE(w->Write(kFood, At(1, 1), model::UpdateOp::kSet, Float(2.0)));  // inside the wall
    Rules rules(*w, std::vector<model::EnvironmentRule>{
                        {.Layer = kFood, .Step = model::Diffuse{.Rate = 0.4, .RespectWalls = respect}}});
    Faults faults;
    StepOnce(rules, 0, faults);
    if (respect) {
      EXPECT_EQ(FoodAt(*w, 0, 1), 0.7999999999999999);  // north (off the grid) and south (a wall) stay
      EXPECT_EQ(FoodAt(*w, 1, 1), 2.0);                 // a wall cell does not diffuse
      EXPECT_EQ(FoodAt(*w, 1, 0), 0.0);
    } else {
      // The expected sums here are written in a convenient order, not necessarily the rule's, so
      // these two checks allow for a few units of rounding.
      EXPECT_DOUBLE_EQ(FoodAt(*w, 0, 1), 0.6 + 0.1 + 0.2);  // its north share, and a share of the wall's
      EXPECT_DOUBLE_EQ(FoodAt(*w, 1, 1), 2.0 + 0.1 - 0.8);  // the wall cell diffuses too
      // This cell touches the wall cell but not the one at (0, 1), so its 0.2 can have come only
      // from inside the wall.
      EXPECT_EQ(FoodAt(*w, 1, 0), 0.2);
    }
    // The same in both modes, since the path from (0, 1) to its west neighbour meets no wall.
    EXPECT_EQ(FoodAt(*w, 0, 0), 0.1);
  }
}

TEST(Diffuse, TopologySharesByOutDegree) {
  // 0 -> 1, 0 -> 2; node 1 has no leaving edge and keeps what it holds.
  auto env = space::testing::Topology(3, {{0, 1}, {0, 2}}, /*directed=*/true);
  // Node 0 gives away 0.5 over its two leaving edges, 0.25 each. Node 1 ends at 2.0 + 0.25, and
  // the total stays 3.0. These values are all exact in binary.
  auto w = NewWorld(env);
  ASSERT_TRUE(w->Write(0, spatial::LocationID(0), model::UpdateOp::kSet, Float(1.0)));
  ASSERT_TRUE(w->Write(0, spatial::LocationID(1), model::UpdateOp::kSet, Float(2.0)));
  Rules rules(*w, std::vector<model::EnvironmentRule>{{.Layer = 0, .Step = model::Diffuse{.Rate = 0.5}}});
  Faults faults;
  StepOnce(rules, 0, faults);
  EXPECT_EQ(w->Read(0, spatial::LocationID(0))->F, 0.5);
  EXPECT_EQ(w->Read(0, spatial::LocationID(1))->F, 2.25);
  EXPECT_EQ(w->Read(0, spatial::LocationID(2))->F, 0.25);
}

TEST(Decay, FloatLayersOnly) {
  auto w = NewWorld(Grid({".."}));
  ASSERT_TRUE(w->Write(kFood, At(0, 0), model::UpdateOp::kSet, Float(2.0)));
  ASSERT_TRUE(w->Write(kCount, At(0, 0), model::UpdateOp::kSet, Int(5)));
  Rules rules(*w, std::vector<model::EnvironmentRule>{{.Layer = kFood, .Step = model::Decay{.Rate = 0.25}},
                                                      {.Layer = kCount, .Step = model::Decay{.Rate = 0.25}}});
  // Layers lists what the rules name as their target, so the int layer appears although its decay
  // leaves the cells alone.
  EXPECT_EQ(rules.Layers(), (std::vector<int64_t>{kFood, kCount}));
  Faults faults;
  StepOnce(rules, 0, faults);
  // 2.0 times 1 - 0.25.
  EXPECT_EQ(FoodAt(*w, 0, 0), 1.5);
  EXPECT_EQ(w->Read(kCount, At(0, 0))->I, 5);
}

// A decay right after a diffusion of the same layer is taken in the diffusion's pass: the
// cells must be the very doubles of the two rules run one after the other, on the turns the
// decay is due and on those it is not.
TEST(Decay, AfterDiffusionAsTwoPasses) {
  const std::vector<std::string> rows = {".....", ".....", ".....", "....."};
  auto fused = NewWorld(Grid(rows));
  auto apart = NewWorld(Grid(rows));
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 5; ++c) {
      // Multiples of 0.7 and 1.3 are mostly inexact, so a different order of arithmetic has a
      // chance to show in the last bits; a third of the cells start at zero.
      const double v = (r * 5 + c) % 3 == 0 ? 0.0 : 0.7 * r + 1.3 * c;
      ASSERT_TRUE(fused->Write(kFood, At(r, c), model::UpdateOp::kSet, Float(v)));
      ASSERT_TRUE(apart->Write(kFood, At(r, c), model::UpdateOp::kSet, Float(v)));
    }
  }
  const model::EnvironmentRule diffuse{.Layer = kFood, .Step = model::Diffuse{.Rate = 0.3}};
  const model::EnvironmentRule decay{.Layer = kFood, .Every = 2, .Step = model::Decay{.Rate = 0.1}};
  Rules both(*fused, std::vector<model::EnvironmentRule>{diffuse, decay});
  // Splitting the pair over two Rules keeps the decay out of the diffusion's pass. Both act on one
  // world, and first must step before second to keep the order of the joined list.
  Rules first(*apart, std::vector<model::EnvironmentRule>{diffuse});
  Rules second(*apart, std::vector<model::EnvironmentRule>{decay});
  Faults faults;
  // With a period of 2 the decay is due on turns 0 and 2 but not on turn 1, so both situations are
  // covered.
  for (int64_t turn = 0; turn < 3; ++turn) {
    SCOPED_TRACE(turn);
    StepOnce(both, turn, faults);
    StepOnce(first, turn, faults);
    StepOnce(second, turn, faults);
    for (int32_t r = 0; r < 4; ++r) {
      for (int32_t c = 0; c < 5; ++c) {
        EXPECT_EQ(std::bit_cast<uint64_t>(FoodAt(*fused, r, c)), std::bit_cast<uint64_t>(FoodAt(*apart, r, c)))
            << "cell " << r << "," << c;
      }
    }
  }
}

TEST(Assign, RunsOnItsTurnsOnly) {
  auto env = Grid({"."});
  Cells cells(env);
  auto w = NewWorld(env);
  const std::vector<model::EnvironmentRule> list = {
      {.Layer = kCount,
       .Every = 3,
       .Offset = 1,
       .Step = model::Assign{.Op = model::UpdateOp::kAdd, .Expr = cells.Program("1")}}};
  Rules rules(*w, list);
  Faults faults;
  std::vector<int64_t> ran;
  int64_t last = 0;
  for (int64_t turn = 0; turn < 10; ++turn) {
    StepOnce(rules, turn, faults);
    const int64_t now = w->Read(kCount, At(0, 0))->I;
    if (now != last) ran.push_back(turn);
    last = now;
  }
  EXPECT_EQ(ran, (std::vector<int64_t>{1, 4, 7}));
}

// A rule reading its own layer sees the values from before its pass, whatever the cell order.
TEST(Assign, ReadsItsOwnLayerFromTheHeldCopy) {
  struct Case {
    const char* expr;
    int64_t layer;
    std::vector<double> before;
    std::vector<double> after;
  };
  // Each row would come out differently if cells were read live from left to right: the first
  // would spread its 1 over the whole row, and in the second cell 1 would sum to 0 because cell 0
  // had just been cleared.
  const std::vector<Case> cases = {
      {"cell_value(food, neighbour(cell, dir_west))", kFood, {1, 2, 3, 4, 5}, {1, 1, 2, 3, 4}},
      {"sum_neighbours(count, cell)", kCount, {1, 0, 0, 0, 1}, {0, 1, 0, 1, 0}},
      {"count_neighbours(food, cell) + cell_value(food, cell)", kFood, {1, 0, 0, 0, 1}, {1, 1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    auto env = Grid({"....."});
    Cells cells(env);
    auto w = NewWorld(env);
    const bool floats = c.layer == kFood;
    for (int32_t col = 0; col < 5; ++col) {
      const double v = c.before[static_cast<size_t>(col)];
      // The cases keep their values as doubles for both kinds of layer; they are small whole
      // numbers, so the conversion to int loses nothing.
      ASSERT_TRUE(w->Write(c.layer, At(0, col), model::UpdateOp::kSet, floats ? Float(v) : Int(int64_t(v))));
    }
    const std::vector<model::EnvironmentRule> list = {
        {.Layer = c.layer, .Step = model::Assign{.Op = model::UpdateOp::kSet, .Expr = cells.Program(c.expr)}}};
    Rules rules(*w, list);
    Faults faults;
    StepOnce(rules, 0, faults);
    std::vector<double> got;
    for (int32_t col = 0; col < 5; ++col) {
      const spatial::Number v = *w->Read(c.layer, At(0, col));
      got.push_back(v.Float ? v.F : double(v.I));
    }
    EXPECT_EQ(got, c.after);
    EXPECT_TRUE(faults.Counts().empty());  // out_of_bounds off the edge is no fault
  }
}

// Reading another layer at the assigned cell sees what the earlier rules of the turn wrote.
TEST(Assign, ReadsOtherLayersAtItsCellAfterEarlierRules) {
  auto env = Grid({"....."});
  Cells cells(env);
  auto w = NewWorld(env);
  for (int32_t col = 0; col < 5; ++col) ASSERT_TRUE(w->Write(kCount, At(0, col), model::UpdateOp::kSet, Int(col + 1)));
  const std::vector<model::EnvironmentRule> list = {
      {.Layer = kCount, .Step = model::Assign{.Op = model::UpdateOp::kAdd, .Expr = cells.Program("1")}},
      {.Layer = kFood,
       .Step = model::Assign{.Op = model::UpdateOp::kSet, .Expr = cells.Program("cell_value(count, cell) * 10 + 0.5")}},
  };
  Rules rules(*w, list);
  Faults faults;
  StepOnce(rules, 0, faults);
  // At column 0 the count starts at 1 and the first rule makes it 2, giving 20.5; reading the
  // count from before the turn would give 10.5.
  for (int32_t col = 0; col < 5; ++col) EXPECT_EQ(w->Read(kFood, At(0, col))->F, (col + 2) * 10 + 0.5) << col;
  EXPECT_TRUE(faults.Counts().empty());
}

TEST(Assign, OverflowAndFilterFaultsAreCounted) {
  auto env = Grid({"..."});
  Cells cells(env);
  auto w = NewWorld(env);
  ASSERT_TRUE(w->Write(kCount, At(0, 0), model::UpdateOp::kSet, Int(std::numeric_limits<int64_t>::max())));
  const auto one = cells.Program("1");
  // The step below runs at turn 0, so this filter divides by zero in each of the three cells and
  // none of them is written.
  const auto divide = cells.Program("1 / turn");
  const std::vector<model::EnvironmentRule> list = {
      {.Layer = kCount, .Step = model::Assign{.Op = model::UpdateOp::kAdd, .Expr = one}},
      {.Layer = kFood, .Step = model::Assign{.Op = model::UpdateOp::kSet, .Expr = cells.Program("2"), .Where = divide}},
  };
  Rules rules(*w, list);
  Faults faults;
  StepOnce(rules, 0, faults);
  // The add that would overflow is refused and the cell keeps its value, while its neighbours
  // still go from 0 to 1.
  EXPECT_EQ(w->Read(kCount, At(0, 0))->I, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(w->Read(kCount, At(0, 1))->I, 1);
  EXPECT_EQ(w->Read(kFood, At(0, 1))->F, 0.0);
  // The keys hold raw program pointers, which is why these two programs are kept in locals and not
  // compiled inline.
  const std::map<FaultKey, int64_t> want = {
      {{kNoMachine, Surface::kEnvironment, one.get(), calc::Outcome::kOverflow}, 1},
      {{kNoMachine, Surface::kEnvironment, divide.get(), calc::Outcome::kDivideByZero}, 3},
  };
  EXPECT_EQ(faults.Drain(), want);
  EXPECT_TRUE(faults.Drain().empty());
}

TEST(InitialiseLayers, PaintedCellsKeepTheirValues) {
  auto env = Grid({"..."});
  // One legend index per cell: only the middle cell uses entry 1, which paints food with 9.
  env->MapIndex = std::make_shared<spatial::MapIndex>(spatial::MapIndex{.Values = {0, 1, 0}});
  env->Legend = {spatial::LegendEntry{.Char = "."},
                 spatial::LegendEntry{.Char = "f", .Layers = {kFood}, .Values = {{.F = 9, .Float = true}}}};
  // The painted value has to be put into the layer by hand here, since the legend only marks which
  // cells count as painted.
  std::get<std::shared_ptr<spatial::FloatCells>>(env->Layers[kFood].Cells)->Values = {0, 9, 0};
  Cells cells(env);
  const std::vector<bool> written = {false, false, false};  // the run shares the compiled layers
  auto w = space::World::New(env, NoMachines(), &written, model::UpdateMode::kAsync);
  const std::vector<std::shared_ptr<const model::ExprProgram>> inits = {
      nullptr, cells.Program("cell_value(food, cell) + 1.5"), cells.Program("turn + 2")};
  ot::random::Pcg rng(1, ~uint64_t{0});
  Faults faults;
  InitialiseLayers(*w, inits, &rng, faults);
  EXPECT_EQ(FoodAt(*w, 0, 0), 1.5);
  // Had the initialiser run on the painted cell, it would hold 10.5.
  EXPECT_EQ(FoodAt(*w, 0, 1), 9.0);
  EXPECT_EQ(FoodAt(*w, 0, 2), 1.5);
  // Initialisers are evaluated at turn 0, so turn + 2 gives 2.
  EXPECT_EQ(w->Read(kCount, At(0, 2))->I, 2);
  EXPECT_EQ(spatial::Read(env->Layers[kFood].Cells, 0).F, 0.0);  // the compiled storage is untouched
  EXPECT_TRUE(faults.Counts().empty());
}

}  // namespace
}  // namespace ot::eval
