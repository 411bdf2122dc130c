/*
 * Checks the wall structure on maps small enough to work out by hand: neighbour order, movement
 * masks, patching after writes, and component labels. Expected values are written out, except for
 * patching, where a fresh build over the same layers is the reference. Each test builds masks
 * before asking for labels, and the version passed to Label decides whether labels are computed
 * again.
 */
#include "core/engine/spatial/walls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/model/value.h"
#include "core/engine/spatial/grid_test_util.h"
#include "core/engine/spatial/neighbours.h"
#include "core/engine/spatial/storage.h"

namespace ot::spatialalgo {
namespace {

using spatial::Boundary;
using spatial::Neighbourhood;
using testing::Grid;
using testing::Open;
using Ints = std::vector<int32_t>;

constexpr Neighbourhood kVN = Neighbourhood::kVonNeumann;
constexpr Neighbourhood kMoore = Neighbourhood::kMoore;

// Slot bits: north 1, west 2, south 4, east 8, north-east 16, south-east 32, south-west 64,
// north-west 128.
constexpr uint16_t N = 1, W = 2, S = 4, E = 8, NE = 16, SE = 32, SW = 64, NW = 128;

TEST(Neighbours, SlotOrderWrapAndOffGrid) {
  struct Case {
    const char* name;
    spatial::Shape shape;
    int64_t cell;
    Ints want;
  };
  // On the 3x3 torus, cell 0 finds its north neighbour in the last row, 6, its west one in the
  // last column, 2, and its north-west one in the opposite corner, 8. On the bounded grid the same
  // slots give -1, so each slot keeps its position.
  const std::vector<Case> cases = {
      {"1x1 bounded", {1, 1, Boundary::kBounded, kVN}, 0, {-1, -1, -1, -1}},
      {"1x1 bounded moore", {1, 1, Boundary::kBounded, kMoore}, 0, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"3x3 centre moore", {3, 3, Boundary::kBounded, kMoore}, 4, {1, 3, 7, 5, 2, 8, 6, 0}},
      {"3x3 corner bounded", {3, 3, Boundary::kBounded, kMoore}, 0, {-1, -1, 3, 1, -1, 4, -1, -1}},
      {"3x3 corner torus", {3, 3, Boundary::kToroidal, kMoore}, 0, {6, 2, 3, 1, 7, 4, 5, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 99 is there beforehand to show that the function appends and does not clear the buffer.
    Ints got = {99};
    Neighbours(c.shape, c.cell, got);
    Ints want = {99};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(got, want) << "appended after what the buffer held";
  }
}

TEST(Adjacent, BuiltOnceFromTheNeighbours) {
  const auto env = Open(2, 2, kVN);
  const auto adjacency = Adjacent(*env);
  // Off-grid slots are stored as -1, so each cell takes four entries and slot j of cell c sits at
  // 4c + j. Cell 3 starts at 12 with north 1 and west 2.
  EXPECT_EQ(adjacency->Offsets, (Ints{0, 4, 8, 12, 16}));
  EXPECT_EQ(adjacency->Targets, (Ints{-1, -1, 2, 1, -1, 0, 3, -1, 0, -1, -1, 3, 1, 2, -1, -1}));
  // Compares the handles, not their contents: the second call must return the adjacency already
  // built.
  EXPECT_EQ(Adjacent(*env), adjacency);
}

TEST(BuildTopology, Masks) {
  struct Case {
    const char* name;
    std::vector<std::string> map;
    Neighbourhood neighbourhood;
    Boundary boundary;
    std::vector<uint16_t> want;
  };
  const std::vector<Case> cases = {
      {"1x1", {"."}, kVN, Boundary::kBounded, {kOpen}},
      {"1x1 torus moves onto itself", {"."}, kVN, Boundary::kToroidal, {kOpen | N | W | S | E}},
      // Cell 1 is blocked: the diagonal 0-3 passes it, so neither end may take it; the
      // blocked cell itself keeps its moves toward open neighbours, its diagonal to 2 too.
      {"diagonal beside a wall",
       {".#", ".."},
       kMoore,
       Boundary::kBounded,
       {kOpen | S, W | S | SW, kOpen | N | E, kOpen | W}},
      {"open 2x2 moore",
       {"..", ".."},
       kMoore,
       Boundary::kBounded,
       {kOpen | S | E | SE, kOpen | W | S | SW, kOpen | N | E | NE, kOpen | N | W | NW}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = Grid(c.map, c.neighbourhood, c.boundary);
    const auto topology = BuildTopology(*env, env->Layers);
    EXPECT_EQ(topology->Masks, c.want);
    EXPECT_EQ(topology->Shape.Rows, env->Rows);
    EXPECT_TRUE(topology->Components().empty()) << "not labelled yet";
  }
}

TEST(Patch, AfterAWriteMatchesAFreshBuild) {
  const auto env = Grid({"....", ".#..", "...."}, kMoore);
  std::vector<spatial::Layer> live = env->Layers;
  // The copied layers still refer to the storage of the compiled ones, and that may be of a kind
  // that refuses writes. Materialise gives the blocking layer its own writable cells.
  live[0].Cells = Materialise(live[0].Cells, env->CellCount());
  const auto topology = BuildTopology(*env, live);

  // Open the wall at 1:1 and block 2:3; patch each written cell and its neighbours.
  for (const auto& [cell, value] : std::vector<std::pair<int64_t, int64_t>>{{5, 0}, {11, 1}}) {
    ASSERT_TRUE(Write(live[0].Cells, cell, model::UpdateOp::kSet, model::PayloadValue{.I = value}));
    // Neighbours need patching as well as the cell, since their moves into it, and diagonals
    // passing beside it, depend on whether it is open. Cell 11 is a corner, so some of its slots
    // are -1 and are skipped.
    Patch(*topology, *env, live, cell);
    std::vector<int32_t> around;
    Neighbours(topology->Shape, cell, around);
    for (const int32_t n : around) {
      if (n >= 0) Patch(*topology, *env, live, n);
    }
  }
  EXPECT_EQ(topology->Masks, BuildTopology(*env, live)->Masks);
  EXPECT_NE(topology->Masks, BuildTopology(*env, env->Layers)->Masks) << "the compiled layers are untouched";
}

TEST(Label, ComponentsInOrderOfTheirLowestCell) {
  const auto env = Grid({"..#.", "###.", ".#..", "#..#"}, kVN);
  auto topology = BuildTopology(*env, env->Layers);
  Label(*topology, 1);
  // Component 2 starts at cell 3 and runs through 7, 11, 10 and 14 to 13. Cell 8 is cut off from
  // it by the wall at 9 and is scanned later than 3, so it gets 3.
  const std::vector<int32_t> want = {1, 1, 0, 2,  //
                                     0, 0, 0, 2,  //
                                     3, 0, 2, 2,  //
                                     0, 2, 2, 0};
  EXPECT_EQ(Ints(topology->Components().begin(), topology->Components().end()), want);

  // Under moore, 2:0 reaches 3:1 only if 2:1 and 3:0 are open; they are not.
  const auto moore = Grid({"..#.", "###.", ".#..", "#..#"}, kMoore);
  auto moore_topology = BuildTopology(*moore, moore->Layers);
  Label(*moore_topology, 1);
  EXPECT_EQ(Ints(moore_topology->Components().begin(), moore_topology->Components().end()), want);
}

TEST(Label, RecomputesOnlyForANewWallVersion) {
  const auto env = Grid({".#."}, kVN);
  auto topology = BuildTopology(*env, env->Layers);
  Label(*topology, 7);
  // The blocked middle cell takes 0 and uses up no number, so the right cell is 2.
  EXPECT_EQ(Ints(topology->Components().begin(), topology->Components().end()), (Ints{1, 0, 2}));

  // The wall opens; with the same version the labels stay as they were.
  auto opened = Open(1, 3, kVN);
  // Patches the masks against the open grid while leaving the labels alone. That makes the labels
  // stale on purpose, so the next call shows that the version, not the masks, triggers the work.
  for (int64_t cell = 0; cell < 3; ++cell) Patch(*topology, *opened, opened->Layers, cell);
  Label(*topology, 7);
  EXPECT_EQ(Ints(topology->Components().begin(), topology->Components().end()), (Ints{1, 0, 2}));
  Label(*topology, 8);
  EXPECT_EQ(Ints(topology->Components().begin(), topology->Components().end()), (Ints{1, 1, 1}));
}

}  // namespace
}  // namespace ot::spatialalgo
