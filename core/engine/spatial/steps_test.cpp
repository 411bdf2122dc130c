/*
 * Checks step fields, tie-breaking, first steps, tables and the shared pair on small grids, where
 * # is a wall and cells are numbered row by row from 0. Fields are compared with literal values.
 * The tables are compared with the fields and first steps, so a mistake common to both shows up
 * only in the FillField and FirstStep tests. The limit and sharing tests look at which results are
 * null and which pointers are equal.
 */
#include "core/engine/spatial/steps.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/spatial/grid_test_util.h"
#include "core/engine/spatial/neighbours.h"
#include "core/engine/spatial/walls.h"

namespace ot::spatialalgo {
namespace {

using spatial::Boundary;
using spatial::Direction;
using spatial::Neighbourhood;
using testing::Grid;
using testing::Open;
using Ints = std::vector<int32_t>;

constexpr Neighbourhood kVN = Neighbourhood::kVonNeumann;
constexpr Neighbourhood kMoore = Neighbourhood::kMoore;

Ints Field(const spatial::Topology& topology, int64_t target) {
  Ints dist = {5, 5};  // the caller's list, of any size to begin with
  Ints queue;
  FillField(topology, target, dist, queue);
  return dist;
}

TEST(FillField, StepsAroundWalls) {
  const auto env = Grid({"...#", ".#..", ".#.#", "..#."}, kVN);
  const auto topology = BuildTopology(*env, env->Layers);
  // Cell 7 is 4 steps off, by way of 0, 1, 2, 6, 7. Cell 15 is open but walled in, so it holds -1
  // just as the walls do.
  EXPECT_EQ(Field(*topology, 0), (Ints{0, 1, 2, -1,   //
                                       1, -1, 3, 4,   //
                                       2, -1, 4, -1,  //
                                       3, 4, -1, -1}));
  EXPECT_EQ(Field(*topology, 3), Ints(16, -1)) << "a blocked target";
}

TEST(FillField, DiagonalsUnderMoore) {
  // Moving diagonally from 0:1 to 1:2 past the centre wall would bring 2:2 down from 4 steps to 3.
  const auto env = Grid({"...", ".#.", "..."}, kMoore);
  const auto topology = BuildTopology(*env, env->Layers);
  // 0:0 to 2:2 goes round the wall; no diagonal squeezes past it.
  EXPECT_EQ(Field(*topology, 0), (Ints{0, 1, 2, 1, -1, 3, 2, 3, 4}));
}

TEST(StepOrder, TorusHalfwayTiesFirst) {
  using Order = std::array<int8_t, 8>;
  // Slots 0 to 3 are north, west, south, east; 4 to 7 are north-east, south-east, south-west,
  // north-west.
  constexpr Order kDefault = {0, 1, 2, 3, 4, 5, 6, 7};
  // Cell 8 is two of four rows from cell 0, equally far both ways round; the slots with a
  // southward part then move to the front in their usual order.
  const spatial::Shape torus{4, 4, Boundary::kToroidal, kMoore};
  // South, south-east, south-west, north, west, east, north-east, north-west.
  EXPECT_EQ(StepOrder(torus, 0, 8), (Order{2, 5, 6, 0, 1, 3, 4, 7}));
  EXPECT_EQ(StepOrder(torus, 0, 5), kDefault);
  // Slot 5 serves both tied axes and leads; slots 2, 3, 4 and 6 serve one, and 0, 1 and 7 none.
  EXPECT_EQ(StepOrder(torus, 0, 10), (Order{5, 2, 3, 4, 6, 0, 1, 7})) << "both axes tie";
  EXPECT_EQ(StepOrder(torus, 8, 0), (Order{0, 4, 7, 1, 2, 3, 5, 6})) << "half way up is north";
  const spatial::Shape bounded{4, 4, Boundary::kBounded, kMoore};
  EXPECT_EQ(StepOrder(bounded, 0, 8), kDefault);
}

TEST(FirstStep, TiesGoToTheEarlierSlot) {
  struct Case {
    const char* name;
    std::unique_ptr<spatial::Environment> env;
    int64_t source;
    int64_t target;
    Direction want;
  };
  // Filled by push_back because an initializer list copies its elements, and a Case holding a
  // unique_ptr cannot be copied.
  std::vector<Case> cases;
  cases.push_back({"source is the target", Open(3, 3, kVN), 4, 4, Direction::kNone});
  cases.push_back({"unreachable", Grid({".#."}, kVN), 0, 2, Direction::kNone});
  // Cells 1 and 3 are both one step from the target; north is slot 0 and west slot 1.
  cases.push_back({"north before west", Open(3, 3, kVN), 4, 0, Direction::kNorth});
  cases.push_back({"west before south", Open(3, 3, kVN), 2, 6, Direction::kWest});
  cases.push_back({"diagonal when shorter", Open(3, 3, kMoore), 8, 0, Direction::kNorthWest});
  cases.push_back(
      {"torus half way: south wins over north", Open(4, 4, kMoore, Boundary::kToroidal), 0, 8, Direction::kSouth});
  cases.push_back(
      {"torus half way on both axes", Open(4, 4, kMoore, Boundary::kToroidal), 0, 10, Direction::kSouthEast});
  // West wraps from column 0 to column 4 in one step, where east would take four.
  cases.push_back({"torus the short way round", Open(1, 5, kVN, Boundary::kToroidal), 0, 4, Direction::kWest});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto topology = BuildTopology(*c.env, c.env->Layers);
    EXPECT_EQ(FirstStep(*topology, c.source, c.target, Field(*topology, c.target)), c.want);
  }
}

// Every table entry is what FillField and FirstStep give for its pair.
void ExpectTablesMatchFields(const spatial::Topology& topology, const spatial::PathTables& tables) {
  const auto cells = static_cast<int64_t>(topology.Masks.size());
  const auto p = static_cast<size_t>(tables.P);
  for (int64_t target = 0; target < cells; ++target) {
    if ((topology.Masks[static_cast<size_t>(target)] & kOpen) == 0) {
      EXPECT_EQ(tables.Passable[static_cast<size_t>(target)], 65535) << target;
      continue;
    }
    const Ints dist = Field(topology, target);
    for (int64_t source = 0; source < cells; ++source) {
      if ((topology.Masks[static_cast<size_t>(source)] & kOpen) == 0) continue;
      const size_t at = p * tables.Passable[static_cast<size_t>(source)] + tables.Passable[static_cast<size_t>(target)];
      const int32_t d = dist[static_cast<size_t>(source)];
      // A failed ASSERT leaves only this helper, so the calling test goes on with its next grid.
      ASSERT_EQ(tables.Dist[at], d < 0 ? 65535 : d) << source << " to " << target;
      ASSERT_EQ(tables.Dir[at], d < 0 ? -1 : static_cast<int8_t>(FirstStep(topology, source, target, dist)))
          << source << " to " << target;
    }
  }
}

TEST(BuildTables, OneCell) {
  const auto env = Open(1, 1, kVN);
  const auto tables = BuildTables(*BuildTopology(*env, env->Layers));
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables->P, 1);
  EXPECT_EQ(tables->Passable, (std::vector<uint16_t>{0}));
  EXPECT_EQ(tables->Dist, (std::vector<uint16_t>{0}));
  // The one pair is the cell with itself: direction 0 (kNone), not the -1 of an unreachable pair.
  EXPECT_EQ(tables->Dir, (std::vector<int8_t>{0}));
}

TEST(BuildTables, EveryPairAsTheFieldsSay) {
  // Under von_neumann on a bounded grid 4:4 is cut off; on a moore torus everything connects.
  const std::vector<std::string> map = {"..#..", ".##.#", "....#", "##.#."};
  for (const auto& [neighbourhood, boundary] :
       {std::pair{kVN, Boundary::kBounded}, std::pair{kMoore, Boundary::kToroidal}}) {
    SCOPED_TRACE(spatial::String(neighbourhood));
    const auto env = Grid(map, neighbourhood, boundary);
    const auto topology = BuildTopology(*env, env->Layers);
    const auto tables = BuildTables(*topology);
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(tables->P, 12);
    EXPECT_EQ(tables->Passable[2], 65535);
    // The wall at cell 2 takes no index, so cell 3 follows cells 0 and 1 as index 2.
    EXPECT_EQ(tables->Passable[3], 2);
    ExpectTablesMatchFields(*topology, *tables);
  }
  // The cut-off cell 19 (passable 11) and cell 0 (passable 0) do not reach each other.
  const auto env = Grid(map, kVN);
  const auto tables = BuildTables(*BuildTopology(*env, env->Layers));
  EXPECT_EQ(tables->Dist[12 * 11 + 0], 65535);
  EXPECT_EQ(tables->Dir[12 * 11 + 0], -1);
}

TEST(BuildTables, SixteenMebibyteLimit) {
  struct Case {
    const char* name;
    int32_t rows, cols;
    int64_t walls;  // cells blocked from cell 0 on
    bool built;
  };
  // The first case needs 3 * 2364 * 2364 + 2 * 2364 = 16,770,216 bytes, below the limit of
  // 16,777,216. The third has as many cells as the second, so its single wall alone brings it
  // under.
  const std::vector<Case> cases = {
      {"2364 open cells: 16 770 216 bytes", 12, 197, 0, true},
      {"2365 open cells: 16 784 405 bytes", 5, 473, 0, false},
      {"2365 cells of which 2364 open: 16 770 218 bytes", 5, 473, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> map(static_cast<size_t>(c.rows), std::string(static_cast<size_t>(c.cols), '.'));
    for (int64_t i = 0; i < c.walls; ++i) map[0][static_cast<size_t>(i)] = '#';
    const auto env = Grid(map, kVN);
    const auto topology = BuildTopology(*env, env->Layers);
    const auto tables = BuildTables(*topology);
    ASSERT_EQ(tables != nullptr, c.built);
    if (!tables) continue;
    EXPECT_EQ(tables->P, 2364);
    EXPECT_EQ(tables->Dist.size(), 2364u * 2364u);
    // From the far corner to the first open cell: the distance and the first step.
    const size_t first_open = tables->Passable[0] == 65535 ? 1 : 0;
    const size_t at = 2364 * (2364 - 1) + tables->Passable[first_open];
    // In the third case this is 4 + 472 - 1 = 475, as the target sits one column nearer.
    EXPECT_EQ(tables->Dist[at], c.rows - 1 + c.cols - 1 - first_open);
    // The corner lies below row 0, so north is on a shortest path and, as slot 0, wins the tie
    // with west.
    EXPECT_EQ(tables->Dir[at], static_cast<int8_t>(Direction::kNorth));
  }
}

TEST(Derived, SharedAndBuiltOnce) {
  const auto env = Open(3, 3, kVN);
  const spatial::DerivedPair plain = Derived(*env, false);
  ASSERT_NE(plain.Topology, nullptr);
  EXPECT_EQ(plain.Tables, nullptr) << "not asked for";
  // The earlier request without tables does not settle them as null: they are added now, beside
  // the same topology.
  const spatial::DerivedPair asked = Derived(*env, true);
  EXPECT_EQ(asked.Topology, plain.Topology);
  ASSERT_NE(asked.Tables, nullptr);
  EXPECT_EQ(asked.Tables->P, 9);
  EXPECT_EQ(Derived(*env, true).Tables, asked.Tables);

  const auto big = Open(5, 473, kVN);
  EXPECT_EQ(Derived(*big, true).Tables, nullptr) << "over the limit";
  EXPECT_NE(Derived(*big, true).Topology, nullptr);
}

}  // namespace
}  // namespace ot::spatialalgo
