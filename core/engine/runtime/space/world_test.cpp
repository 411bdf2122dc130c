#include "core/engine/runtime/space/world.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/model/spatial/direction.h"
#include "core/engine/runtime/space/search.h"
#include "core/engine/runtime/space/test_worlds.h"
#include "core/engine/spatial/neighbour_cell.h"
#include "core/engine/spatial/storage.h"

namespace ot::space {
namespace {

using spatial::LocationID;
using testing::Machines;
using testing::OpenGrid;

LocationID At(int32_t row, int32_t col) { return LocationID::FromGrid(row, col); }

model::PayloadValue Float(double f) { return {.Kind = model::ValueTypeEnum::kFloat, .F = f}; }
model::PayloadValue Int(int64_t i) { return {.Kind = model::ValueTypeEnum::kInt, .I = i}; }

TEST(Occupancy, LastColumnOfTilesIsNarrower) {
  const auto machines = Machines({true, false});
  auto w = World::New(OpenGrid(100, 100), machines, nullptr, model::UpdateMode::kAsync);
  w->Move(0, LocationID::Unplaced(), At(10, 99));
  w->Move(0, LocationID::Unplaced(), At(99, 99));
  w->Move(0, LocationID::Unplaced(), At(99, 99));
  EXPECT_EQ(w->Occupants(0, At(10, 99)), 1);
  EXPECT_EQ(w->Occupants(0, At(99, 99)), 2);
  EXPECT_EQ(w->Occupants(0, At(99, 98)), 0);
  EXPECT_EQ(w->Occupants(0, At(100, 0)), std::nullopt);
  const Occupancy& occ = w->OccupancyOf(0);
  const TileList& tiles = *occ.Tiles;
  ASSERT_EQ(tiles.size(), 4u);
  ASSERT_NE(tiles[1], nullptr);  // rows 0-63, columns 64-99
  EXPECT_EQ(tiles[1]->Width, 36);
  EXPECT_EQ(tiles[1]->Height, 64);
  ASSERT_NE(tiles[3], nullptr);
  EXPECT_EQ(tiles[3]->Width, 36);
  EXPECT_EQ(tiles[3]->Height, 36);
  EXPECT_EQ(tiles[3]->Total, 2);
  EXPECT_EQ(tiles[0], nullptr);
  // An untracked machine counts nothing and keeps no tiles.
  w->Move(1, LocationID::Unplaced(), At(1, 1));
  EXPECT_EQ(w->Occupants(1, At(1, 1)), 0);
  EXPECT_EQ(w->OccupancyOf(1).Tiles, nullptr);
}

TEST(Occupancy, TilesAreReleasedWhenTheyEmpty) {
  const auto machines = Machines({true});
  auto w = World::New(OpenGrid(100, 100), machines, nullptr, model::UpdateMode::kAsync);
  w->Move(0, LocationID::Unplaced(), At(1, 1));
  w->Move(0, At(1, 1), At(2, 2));  // within one tile
  const TileList& tiles = *w->OccupancyOf(0).Tiles;
  ASSERT_NE(tiles[0], nullptr);
  EXPECT_EQ(tiles[0]->Total, 1);
  EXPECT_EQ(w->Occupants(0, At(1, 1)), 0);
  EXPECT_EQ(w->Occupants(0, At(2, 2)), 1);
  w->Move(0, At(2, 2), At(70, 70));  // the only occupant leaves its tile
  EXPECT_EQ(tiles[0], nullptr);
  EXPECT_EQ(tiles[3]->Total, 1);
  w->Move(0, At(70, 70), LocationID::Unplaced());  // leaving the environment only departs
  EXPECT_EQ(tiles[3], nullptr);
}

// Moves within one tile change the two counts alone, in tiles of either width, beside other
// occupants; a move into another tile departs and arrives as placing and leaving do.
TEST(Occupancy, MovesWithinAndAcrossTilesKeepTheCounts) {
  const auto machines = Machines({true});
  auto w = World::New(OpenGrid(70, 100), machines, nullptr, model::UpdateMode::kAsync);
  w->Move(0, LocationID::Unplaced(), At(5, 5));
  w->Move(0, LocationID::Unplaced(), At(5, 5));
  w->Move(0, LocationID::Unplaced(), At(66, 98));  // tile of the last column: 36 wide, 6 high
  w->Move(0, At(5, 5), At(63, 63));
  w->Move(0, At(66, 98), At(69, 64));
  const TileList& tiles = *w->OccupancyOf(0).Tiles;
  EXPECT_EQ(w->Occupants(0, At(5, 5)), 1);
  EXPECT_EQ(w->Occupants(0, At(63, 63)), 1);
  EXPECT_EQ(w->Occupants(0, At(66, 98)), 0);
  EXPECT_EQ(w->Occupants(0, At(69, 64)), 1);
  EXPECT_EQ(tiles[0]->Total, 2);
  EXPECT_EQ(tiles[3]->Total, 1);
  w->Move(0, At(63, 63), At(63, 64));  // into the next tile
  w->Move(0, At(69, 64), At(69, 63));  // and out of the last one, which empties
  EXPECT_EQ(w->Occupants(0, At(63, 64)), 1);
  EXPECT_EQ(w->Occupants(0, At(69, 63)), 1);
  EXPECT_EQ(tiles[0]->Total, 1);
  EXPECT_EQ(tiles[1]->Total, 1);
  EXPECT_EQ(tiles[2]->Total, 1);
  EXPECT_EQ(tiles[3], nullptr);
}

// The one-read count of a neighbour's occupants is the count Occupants gives on the cell
// Neighbour names, the one-read value of a neighbour's cell is the value Read gives there, and
// Neighbour is the grid step of its slot: across tile borders, wrapped or off the edge, in
// either neighbourhood, for directions out of range, locations off the grid, untracked or
// unknown machines and int, float or unknown layers. A sum of counts over several directions
// is the sum of those counts, or nullopt where any is. A topology has no neighbour in a
// direction.
TEST(Occupancy, NeighbourOccupantsIsTheCountOnTheNeighbour) {
  const auto machines = Machines({true, false, true});
  // 70 x 130: two rows of tiles, the second short, and three columns of tiles, the last two
  // cells wide; 50 x 100: one short row of tiles and a last column of tiles wide enough to hold
  // cells whose neighbours share their tile; 50 x 50, 2 x 2 and 3 x 2: one tile, whose edges
  // wrap into itself on a torus.
  constexpr int32_t kRows = 70;
  constexpr int32_t kCols = 130;
  const struct {
    spatial::Neighbourhood neighbourhood;
    spatial::Boundary boundary;
    int32_t rows = kRows;
    int32_t cols = kCols;
  } grids[] = {
      {spatial::Neighbourhood::kVonNeumann, spatial::Boundary::kBounded},
      {spatial::Neighbourhood::kVonNeumann, spatial::Boundary::kToroidal},
      {spatial::Neighbourhood::kMoore, spatial::Boundary::kBounded},
      {spatial::Neighbourhood::kMoore, spatial::Boundary::kToroidal},
      {spatial::Neighbourhood::kMoore, spatial::Boundary::kBounded, 50, 100},
      {spatial::Neighbourhood::kMoore, spatial::Boundary::kToroidal, 50, 100},
      {spatial::Neighbourhood::kMoore, spatial::Boundary::kToroidal, 50, 50},
      {spatial::Neighbourhood::kVonNeumann, spatial::Boundary::kToroidal, 50, 50},
      {spatial::Neighbourhood::kMoore, spatial::Boundary::kBounded, 50, 50},
      {spatial::Neighbourhood::kMoore, spatial::Boundary::kToroidal, 2, 2},
      {spatial::Neighbourhood::kVonNeumann, spatial::Boundary::kToroidal, 3, 2},
  };
  for (const auto& g : grids) {
    const int32_t rows = g.rows;
    const int32_t cols = g.cols;
    const auto env = OpenGrid(rows, cols, g.neighbourhood, g.boundary);
    SCOPED_TRACE(std::string(g.neighbourhood == spatial::Neighbourhood::kMoore ? "moore " : "von_neumann ") +
                 (g.boundary == spatial::Boundary::kToroidal ? "toroidal " : "bounded ") + std::to_string(rows) + "x" +
                 std::to_string(cols));
    auto w = World::New(env, machines, nullptr, model::UpdateMode::kAsync);
    // Counts of 0, 1 and 2 in a pattern that differs between neighbours and machines.
    const auto placed = [](int64_t m, int32_t r, int32_t c) -> int64_t {
      if (m == 0) return (r + 2 * c) % 3;
      return m == 2 && (r + c) % 4 == 0 ? 1 : 0;
    };
    std::vector<LocationID> places;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        places.push_back(At(r, c));
        for (int64_t m : {0, 2}) {
          for (int64_t k = 0; k < placed(m, r, c); ++k) w->Move(m, LocationID::Unplaced(), At(r, c));
        }
        // Food that differs in every cell.
        ASSERT_TRUE(w->Write(1, At(r, c), model::UpdateOp::kSet,
                             {.Kind = model::ValueTypeEnum::kFloat, .F = r * 1000.0 + c + 0.5}));
      }
    }
    places.insert(places.end(),
                  {At(-1, 0), At(0, -1), At(rows, 0), At(0, cols), At(rows - 1, cols), LocationID::Unplaced()});
    // Counted rather than asserted one by one: a fault would fail thousands of cases.
    // Every cell's count is the one moved in, in the narrow and short tiles as in the full ones.
    int64_t wrong_occupants = 0;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        for (int64_t m = 0; m <= 2; ++m) {
          if (w->Occupants(m, At(r, c)) != placed(m, r, c)) ++wrong_occupants;
        }
      }
    }
    EXPECT_EQ(wrong_occupants, 0);
    int64_t wrong_neighbours = 0;
    int64_t wrong_counts = 0;
    int64_t wrong_reads = 0;
    int64_t wrong_sums = 0;
    int64_t wrong_batches = 0;
    // Sums of counts over direction lists: all eight, a repeat, and lists with a direction
    // that has no neighbour (0, 9, 15, and 5 to 8 in the von Neumann neighbourhood), first or
    // second of a pair or last alone.
    const std::vector<std::vector<int64_t>> summed = {
        {1, 2, 3, 4, 5, 6, 7, 8}, {3}, {4, 4, 2}, {2, 0, 1}, {6, 1}, {8, 9}, {15, 2}, {1, 2, 3, 4}, {3, 1, 9}};
    for (const LocationID at : places) {
      for (int64_t m = -1; m <= 3; ++m) {
        for (const auto& directions : summed) {
          std::optional<int64_t> want = 0;
          uint64_t packed = 0;
          for (size_t k = 0; k < directions.size(); ++k) {
            const std::optional<int64_t> n = w->NeighbourOccupants(m, at, directions[k]);
            want = want && n ? std::optional(*want + *n) : std::nullopt;
            packed |= static_cast<uint64_t>(directions[k]) << (kPackedDirectionBits * k);
          }
          const int count = static_cast<int>(directions.size());
          if (w->NeighbourOccupantsSum(m, at, packed, count) != want) ++wrong_sums;
          // Two machines' sums in one read, as the two reads answer them.
          for (int64_t second = -1; second <= 3; ++second) {
            const std::optional<int64_t> other = w->NeighbourOccupantsSum(second, at, packed, count);
            const auto pair = want && other ? std::optional(std::array{*want, *other}) : std::nullopt;
            if (w->NeighbourOccupantsSums(m, second, at, packed, count) != pair) ++wrong_sums;
          }
        }
      }
      // The reads of several neighbours' cells in one call, each as its own read would answer.
      for (int64_t layer = -1; layer <= 2; ++layer) {
        for (const auto& directions : summed) {
          uint64_t packed = 0;
          for (size_t k = 0; k < directions.size(); ++k) {
            packed |= static_cast<uint64_t>(directions[k]) << (kPackedDirectionBits * k);
          }
          int visited = 0;
          w->NeighbourReads(
              layer, at, packed, static_cast<int>(directions.size()),
              [&](int k, const std::optional<spatial::Number>& v) {
                if (k != visited++ || v != w->NeighbourRead(layer, at, directions[static_cast<size_t>(k)])) {
                  ++wrong_batches;
                }
              });
          if (visited != static_cast<int>(directions.size())) ++wrong_batches;
        }
      }
      for (int64_t d = -1; d <= 9; ++d) {
        const std::optional<LocationID> n = w->Neighbour(at, d);
        const int8_t slot = d >= 0 && d <= 8 ? spatial::kSlots[static_cast<size_t>(d)] : int8_t{-1};
        const bool in_neighbourhood = slot >= 0 && slot < spatial::Directions(g.neighbourhood);
        if (env->Shape().Contains(at) && in_neighbourhood) {
          const auto [row, col] = *at.Grid();
          const int32_t cell = spatialalgo::NeighbourCell(env->Shape(), row, col, slot);
          const std::optional<LocationID> want = cell < 0 ? std::nullopt : std::optional(w->Location(cell));
          if (n != want) ++wrong_neighbours;
        } else if (n) {
          ++wrong_neighbours;
        }
        for (int64_t m = -1; m <= 3; ++m) {
          const std::optional<int64_t> want = n ? w->Occupants(m, *n) : std::nullopt;
          if (w->NeighbourOccupants(m, at, d) != want) ++wrong_counts;
        }
        for (int64_t layer = -1; layer <= 2; ++layer) {  // wall (int), food (float), then none
          const std::optional<spatial::Number> want = n ? w->Read(layer, *n) : std::nullopt;
          if (w->NeighbourRead(layer, at, d) != want) ++wrong_reads;
        }
      }
    }
    EXPECT_EQ(wrong_neighbours, 0);
    EXPECT_EQ(wrong_counts, 0);
    EXPECT_EQ(wrong_reads, 0);
    EXPECT_EQ(wrong_sums, 0);
    EXPECT_EQ(wrong_batches, 0);
    // Food south of (0, 0), on (1, 0).
    EXPECT_EQ(w->NeighbourRead(1, At(0, 0), 3), (spatial::Number{.F = 1000.5, .Float = true}));
    EXPECT_EQ(w->NeighbourOccupants(0, At(0, 0), 3), 1);  // south: (1, 0)
    EXPECT_EQ(w->NeighbourOccupants(0, At(0, 0), 2), 2);  // east: (0, 1)
  }
  auto topology = World::New(testing::Topology(3, {{0, 1}, {1, 2}}, /*directed=*/false), machines, nullptr,
                             model::UpdateMode::kAsync);
  topology->Move(0, LocationID::Unplaced(), LocationID(1));
  for (int64_t d = 0; d <= 8; ++d) {
    EXPECT_EQ(topology->NeighbourOccupants(0, LocationID(0), d), std::nullopt) << d;
    EXPECT_EQ(topology->NeighbourRead(0, LocationID(0), d), std::nullopt) << d;
    EXPECT_EQ(topology->NeighbourOccupantsSum(0, LocationID(0), static_cast<uint64_t>(d), 1), std::nullopt) << d;
    topology->NeighbourReads(0, LocationID(0), static_cast<uint64_t>(d), 1,
                             [&](int, const std::optional<spatial::Number>& v) { EXPECT_EQ(v, std::nullopt) << d; });
  }
}

// Two reads alike, a NaN alike to a NaN of the same bits.
bool SameRead(const std::optional<spatial::Number>& a, const std::optional<spatial::Number>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  if (a->Float != b->Float) return false;
  return a->Float ? std::bit_cast<uint64_t>(a->F) == std::bit_cast<uint64_t>(b->F) : a->I == b->I;
}

// The reads of the cells around a location on random grids, at every cell (inner cells, whose
// neighbours are fixed steps from their index, and edge cells and corners, which step and wrap)
// and off the grid, as the grid algorithms' own neighbour step and a read of the cell it finds
// give them: one direction at a time, several in one call, and the count and sum of all.
TEST(World, NeighbourReadsOnRandomGridsAreReadsOfTheNeighbourCell) {
  const auto none = Machines({});
  std::mt19937_64 rng(1230);
  for (int g = 0; g < 150; ++g) {
    const std::shared_ptr<spatial::Environment> env = testing::RandomGrid(rng);
    const spatial::Shape shape = env->Shape();
    SCOPED_TRACE("grid " + std::to_string(g) + ": " + std::to_string(shape.Rows) + "x" + std::to_string(shape.Cols) +
                 (shape.Neighbourhood == spatial::Neighbourhood::kMoore ? " moore" : " von_neumann") +
                 (shape.Boundary == spatial::Boundary::kToroidal ? " toroidal" : " bounded"));
    auto w = World::New(env, none, nullptr, model::UpdateMode::kAsync);
    const int slots = spatial::Directions(shape.Neighbourhood);
    // The general path's neighbour cell of a grid cell in direction d, -1 for none.
    const auto neighbourCell = [&](int32_t row, int32_t col, int64_t d) -> int64_t {
      if (d < 0 || d > 8 || spatial::kSlots[static_cast<size_t>(d)] < 0) return -1;
      const int8_t slot = spatial::kSlots[static_cast<size_t>(d)];
      return slot < slots ? spatialalgo::NeighbourCell(shape, row, col, slot) : -1;
    };
    std::vector<LocationID> places{LocationID::Unplaced()};
    for (int32_t r = -1; r <= shape.Rows; ++r) {
      for (int32_t c = -1; c <= shape.Cols; ++c) places.push_back(At(r, c));
    }
    int64_t wrong_reads = 0;
    int64_t wrong_batches = 0;
    int64_t wrong_counts = 0;
    int64_t wrong_sums = 0;
    for (const LocationID at : places) {
      const bool on = shape.Contains(at);
      const int32_t row = on ? at.Grid()->Row : 0;
      const int32_t col = on ? at.Grid()->Col : 0;
      const auto want = [&](int64_t layer, int64_t d) -> std::optional<spatial::Number> {
        const int64_t cell = on ? neighbourCell(row, col, d) : -1;
        if (cell < 0) return std::nullopt;
        return w->ReadCell(layer, cell);
      };
      for (int64_t layer = -1; layer <= 3; ++layer) {  // none, wall (int), food (float), level (int), none
        for (int64_t d = -1; d <= 15; ++d) {
          if (!SameRead(w->NeighbourRead(layer, at, d), want(layer, d))) ++wrong_reads;
        }
        // A list of up to sixteen directions, some of them none of the neighbourhood's.
        const auto count = static_cast<int>(1 + rng() % 16);
        uint64_t packed = 0;
        std::array<int64_t, 16> directions{};
        for (int k = 0; k < count; ++k) {
          const auto d = static_cast<int64_t>(rng() % 16);
          directions[static_cast<size_t>(k)] = d;
          packed |= static_cast<uint64_t>(d) << (kPackedDirectionBits * k);
        }
        int visited = 0;
        w->NeighbourReads(layer, at, packed, count, [&](int k, const std::optional<spatial::Number>& v) {
          if (k != visited++ || !SameRead(v, want(layer, directions[static_cast<size_t>(k)]))) ++wrong_batches;
        });
        if (visited != count) ++wrong_batches;
        // All the neighbours in slot order, as the count and the sum take them.
        std::optional<int64_t> count_want;
        std::optional<NeighbourSum> sum_want;
        if (on && layer >= 0 && layer < w->LayerCount()) {
          const bool floats = w->Layer(layer).Float;
          count_want = 0;
          sum_want = NeighbourSum{.Sum = {.Float = floats}};
          for (int slot = 0; slot < slots; ++slot) {
            const int32_t cell = spatialalgo::NeighbourCell(shape, row, col, slot);
            if (cell < 0) continue;
            const spatial::Number v = *w->ReadCell(layer, cell);
            *count_want += v.NonZero() ? 1 : 0;
            if (floats) {
              sum_want->Sum.F += v.Float ? v.F : static_cast<double>(v.I);
            } else {
              sum_want->Sum.I += v.I;
            }
          }
        }
        if (w->CountNeighbours(layer, at) != count_want) ++wrong_counts;
        const std::optional<NeighbourSum> sum = w->SumNeighbours(layer, at);
        // A sum that meets a NaN, or infinities of both signs, is a NaN whose sign and payload
        // follow the order the compiler gives the additions' operands: any NaN is the sum then.
        const auto same_sum = [](const spatial::Number& a, const spatial::Number& b) {
          if (a.Float && b.Float && std::isnan(a.F) && std::isnan(b.F)) return true;
          return SameRead(a, b);
        };
        if (sum.has_value() != sum_want.has_value() ||
            (sum && (sum->Inexact || !same_sum(sum->Sum, sum_want->Sum)))) {
          ++wrong_sums;
        }
      }
    }
    EXPECT_EQ(wrong_reads, 0);
    EXPECT_EQ(wrong_batches, 0);
    EXPECT_EQ(wrong_counts, 0);
    EXPECT_EQ(wrong_sums, 0);
  }
}

TEST(World, NeighboursAndOpenWays) {
  const auto none = Machines({});
  auto bounded = World::New(OpenGrid(3, 3), none, nullptr, model::UpdateMode::kAsync);
  EXPECT_EQ(bounded->Neighbour(At(1, 1), 5), std::nullopt);  // north-east under von_neumann
  EXPECT_EQ(bounded->Neighbour(At(0, 1), 1), std::nullopt);  // north of row 0
  EXPECT_EQ(bounded->Neighbour(At(1, 1), 2), At(1, 2));
  EXPECT_EQ(bounded->Neighbour(At(1, 1), 9), std::nullopt);
  EXPECT_FALSE(bounded->Open(At(1, 1), 0));
  EXPECT_TRUE(bounded->Open(At(1, 1), 1));
  EXPECT_FALSE(bounded->Open(At(0, 1), 1));
  EXPECT_EQ(bounded->Exits(At(0, 0)), 2);
  EXPECT_EQ(bounded->Exits(At(3, 0)), 0);

  auto torus = World::New(OpenGrid(3, 3, spatial::Neighbourhood::kMoore, spatial::Boundary::kToroidal), none, nullptr,
                          model::UpdateMode::kAsync);
  EXPECT_EQ(torus->Neighbour(At(0, 1), 1), At(2, 1));
  EXPECT_EQ(torus->Neighbour(At(0, 0), 8), At(2, 2));
  EXPECT_EQ(torus->Exits(At(0, 0)), 8);
}

// A grid without a blocking layer answers passability and open ways without its masks: the
// answers are the ones an open grid with a blocking layer of zeros reads from its masks.
TEST(World, WithoutBlockingLayerOpenAsAnOpenWalledGrid) {
  const auto none = Machines({});
  for (const spatial::Boundary b : {spatial::Boundary::kBounded, spatial::Boundary::kToroidal}) {
    for (const spatial::Neighbourhood n : {spatial::Neighbourhood::kVonNeumann, spatial::Neighbourhood::kMoore}) {
      for (const int32_t cols : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << "boundary " << static_cast<int>(b) << " neighbourhood "
                                          << static_cast<int>(n) << " cols " << cols);
        auto walled = World::New(OpenGrid(3, cols, n, b), none, nullptr, model::UpdateMode::kAsync);
        std::shared_ptr<spatial::Environment> bare = OpenGrid(3, cols, n, b);
        bare->BlockedBy = -1;
        auto unwalled = World::New(bare, none, nullptr, model::UpdateMode::kAsync);
        for (int32_t r = -1; r <= 3; ++r) {
          for (int32_t c = -1; c <= cols; ++c) {
            EXPECT_EQ(unwalled->Passable(At(r, c)), walled->Passable(At(r, c))) << r << ":" << c;
            EXPECT_EQ(unwalled->Admits(At(0, 0), At(r, c)), walled->Admits(At(0, 0), At(r, c))) << r << ":" << c;
            for (int64_t d = -1; d <= 9; ++d) {
              EXPECT_EQ(unwalled->Open(At(r, c), d), walled->Open(At(r, c), d)) << r << ":" << c << " dir " << d;
            }
          }
        }
      }
    }
  }
}

TEST(World, WallsFollowWritesToTheBlockingLayer) {
  const auto none = Machines({});
  auto w = World::New(testing::DrawnGrid({"...", ".#.", "..."}), none, nullptr, model::UpdateMode::kAsync);
  EXPECT_FALSE(w->Passable(At(1, 1)));
  EXPECT_FALSE(w->Open(At(0, 1), 3));
  EXPECT_FALSE(w->Admits(LocationID::Unplaced(), At(1, 1)));
  const uint64_t before = w->WallsVersion();
  ASSERT_TRUE(w->Write(0, At(1, 1), model::UpdateOp::kSet, Int(0)));
  EXPECT_EQ(w->WallsVersion(), before + 1);
  EXPECT_TRUE(w->Passable(At(1, 1)));
  EXPECT_TRUE(w->Open(At(0, 1), 3));
  EXPECT_FALSE(w->Write(0, At(3, 3), model::UpdateOp::kSet, Int(1)));  // not indexed
}

TEST(World, RefusedWriteChangesNothing) {
  const auto none = Machines({});
  auto env = testing::DrawnGrid({"..", ".."});
  auto w = World::New(env, none, nullptr, model::UpdateMode::kAsync);
  ASSERT_TRUE(w->Write(0, At(0, 0), model::UpdateOp::kSet, Int(std::numeric_limits<int64_t>::max())));
  const uint64_t walls = w->WallsVersion();
  EXPECT_FALSE(w->Write(0, At(0, 0), model::UpdateOp::kAdd, Int(1)));
  EXPECT_EQ(w->Read(0, At(0, 0))->I, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(w->WallsVersion(), walls);
  EXPECT_FALSE(w->Write(1, At(0, 0), model::UpdateOp::kAdd, Float(std::numeric_limits<double>::infinity())));
  EXPECT_EQ(w->Read(1, At(0, 0))->F, 0.0);
  // The compiled environment's storage is never written.
  EXPECT_EQ(spatial::Read(env->Layers[0].Cells, 0).I, 0);
}

// A layer the run was not set to write, walls or not, is still written in the run's own
// storage, taken on the first write; the compiled storage keeps its values.
TEST(World, WritesToALayerNotListedAsWrittenOwnItFirst) {
  const auto none = Machines({});
  auto env = testing::DrawnGrid({"..", ".."});
  const std::vector<bool> written = {false, false};
  auto w = World::New(env, none, &written, model::UpdateMode::kAsync);
  ASSERT_TRUE(w->Write(0, At(0, 1), model::UpdateOp::kSet, Int(1)));
  ASSERT_TRUE(w->Write(0, At(0, 1), model::UpdateOp::kAdd, Int(2)));
  ASSERT_TRUE(w->Write(1, At(1, 0), model::UpdateOp::kAdd, Float(0.5)));
  EXPECT_EQ(w->Read(0, At(0, 1))->I, 3);
  EXPECT_EQ(w->Read(1, At(1, 0))->F, 0.5);
  EXPECT_FALSE(w->Passable(At(0, 1)));
  EXPECT_EQ(spatial::Read(env->Layers[0].Cells, 1).I, 0);
  EXPECT_EQ(spatial::Read(env->Layers[1].Cells, 2).F, 0.0);
  EXPECT_FALSE(w->WriteCell(2, 0, model::UpdateOp::kSet, Int(1)));  // no such layer
}

// A layer the run owns outright (no blocking layer, no snapshot) is written by the world itself
// while its storage is floats, by the storage's write otherwise: each write answers and leaves
// the cells as the storage's own write does on a copy, through refusals and the widening out
// of bits.
TEST(World, PlainLayerWritesMatchTheStorageWrite) {
  using model::UpdateOp;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr double kHuge = std::numeric_limits<double>::max();
  const auto none = Machines({});
  std::shared_ptr<spatial::Environment> env = testing::OpenGrid(2, 2);
  env->BlockedBy = -1;
  auto w = World::New(env, none, nullptr, model::UpdateMode::kAsync);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<spatial::BitCells>>(w->Layer(0).Cells));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<spatial::FloatCells>>(w->Layer(1).Cells));
  std::vector<spatial::Cells> expected = {spatialalgo::Materialise(env->Layers[0].Cells, 4),
                                          spatialalgo::Materialise(env->Layers[1].Cells, 4)};
  struct Write {
    int64_t layer;
    int64_t cell;
    UpdateOp op;
    model::PayloadValue value;
  };
  const std::vector<Write> writes = {
      {0, 1, UpdateOp::kSet, Int(1)},       {0, 1, UpdateOp::kAdd, Int(-1)},
      {0, 2, UpdateOp::kAdd, Int(1)},       {0, 2, UpdateOp::kSubtract, Int(1)},
      {0, 3, UpdateOp::kSet, Int(1)},       {0, 3, UpdateOp::kAdd, Int(1)},  // 2: out of bits
      {0, 0, UpdateOp::kSet, Int(kMax)},    {0, 0, UpdateOp::kAdd, Int(1)},  // overflow: refused
      {1, 0, UpdateOp::kAdd, Float(1.5)},   {1, 0, UpdateOp::kSubtract, Float(0.25)},
      {1, 3, UpdateOp::kSet, Float(-2)},    {1, 1, UpdateOp::kSet, Float(std::numeric_limits<double>::quiet_NaN())},
      {1, 2, UpdateOp::kAdd, Float(kHuge)}, {1, 2, UpdateOp::kAdd, Float(kHuge)},  // infinite: refused
  };
  for (size_t k = 0; k < writes.size(); ++k) {
    const Write& write = writes[k];
    SCOPED_TRACE(::testing::Message() << "write " << k);
    EXPECT_EQ(w->WriteCell(write.layer, write.cell, write.op, write.value),
              spatialalgo::Write(expected[static_cast<size_t>(write.layer)], write.cell, write.op, write.value));
    for (int64_t layer = 0; layer < 2; ++layer) {
      for (int64_t cell = 0; cell < 4; ++cell) {
        EXPECT_EQ(w->ReadCell(layer, cell), spatial::Read(expected[static_cast<size_t>(layer)], cell))
            << "layer " << layer << " cell " << cell;
      }
    }
  }
}

TEST(World, NeighbourCountsAndSums) {
  const auto none = Machines({});
  auto w = World::New(OpenGrid(3, 3), none, nullptr, model::UpdateMode::kAsync);
  ASSERT_TRUE(w->Write(1, At(0, 1), model::UpdateOp::kSet, Float(1.5)));
  ASSERT_TRUE(w->Write(1, At(1, 0), model::UpdateOp::kSet, Float(2)));
  EXPECT_EQ(w->CountNeighbours(1, At(0, 0)), 2);
  EXPECT_EQ(w->SumNeighbours(1, At(0, 0))->Sum.F, 3.5);
  ASSERT_TRUE(w->Write(0, At(0, 1), model::UpdateOp::kSet, Int(std::numeric_limits<int64_t>::max())));
  ASSERT_TRUE(w->Write(0, At(1, 0), model::UpdateOp::kSet, Int(1)));
  EXPECT_TRUE(w->SumNeighbours(0, At(0, 0))->Inexact);
  EXPECT_EQ(w->CountNeighbours(1, At(5, 5)), std::nullopt);
}

TEST(World, SnapshotFrameHoldsTheTurnStart) {
  const auto machines = Machines({true});
  auto w = World::New(OpenGrid(3, 3), machines, nullptr, model::UpdateMode::kSync);
  const World& snap = w->Frame(model::Frame::kSnapshot);
  ASSERT_NE(&snap, w.get());
  EXPECT_EQ(&w->Frame(model::Frame::kLive), w.get());
  ASSERT_TRUE(w->Write(1, At(1, 1), model::UpdateOp::kSet, Float(1)));
  EXPECT_EQ(snap.Read(1, At(1, 1))->F, 1.0);  // between turns both frames agree

  const int64_t machine_list[] = {0};
  const int64_t layer_list[] = {1};
  w->Snapshot(machine_list, layer_list);
  ASSERT_TRUE(w->Write(1, At(1, 1), model::UpdateOp::kAdd, Float(2)));
  w->Move(0, LocationID::Unplaced(), At(2, 2));
  EXPECT_EQ(w->Read(1, At(1, 1))->F, 3.0);
  EXPECT_EQ(snap.Read(1, At(1, 1))->F, 1.0);
  EXPECT_EQ(w->Occupants(0, At(2, 2)), 1);
  EXPECT_EQ(snap.Occupants(0, At(2, 2)), 0);
  w->Commit(machine_list, layer_list);
  EXPECT_EQ(snap.Read(1, At(1, 1))->F, 3.0);
  EXPECT_EQ(snap.Occupants(0, At(2, 2)), 1);
  // Between turns the snapshot shares the live tile list: tiles made and released are seen.
  w->Move(0, At(2, 2), At(0, 0));
  EXPECT_EQ(snap.Occupants(0, At(0, 0)), 1);
  EXPECT_EQ(snap.Occupants(0, At(2, 2)), 0);
}

TEST(World, BlockingWritesDuringASynchronousTurn) {
  const auto none = Machines({});
  auto w = World::New(testing::DrawnGrid({"...", "...", "..."}), none, nullptr, model::UpdateMode::kSync);
  const World& snap = w->Frame(model::Frame::kSnapshot);
  const int64_t layers[] = {0};
  w->Snapshot({}, layers);
  ASSERT_TRUE(w->Write(0, At(1, 1), model::UpdateOp::kSet, Int(1)));
  EXPECT_FALSE(w->Passable(At(1, 1)));
  EXPECT_TRUE(snap.Passable(At(1, 1)));
  w->Commit({}, layers);
  EXPECT_FALSE(snap.Passable(At(1, 1)));
  EXPECT_EQ(snap.WallsVersion(), w->WallsVersion());
}

TEST(World, RestoredBlockingLayerRebuildsTheWalls) {
  const auto none = Machines({});
  std::vector<bool> written = {false, false};
  auto w = World::New(testing::DrawnGrid({"...", "...", "..."}), none, &written, model::UpdateMode::kAsync);
  ASSERT_NE(w->Tables(), nullptr);  // a static small grid shares the all-pairs tables
  auto cells = std::make_shared<spatial::Int8Cells>();
  cells->Values = {0, 0, 0, 1, 1, 0, 0, 0, 0};
  w->RestoreLayer(0, cells);
  EXPECT_EQ(w->Tables(), nullptr);
  EXPECT_FALSE(w->Passable(At(1, 0)));
  Search s;
  EXPECT_EQ(s.PathDistance(*w, At(0, 0), At(2, 0)), 6);
}

TEST(Topology, EdgesAttributesAndAdmission) {
  // 0 -> 1 three times (weights 3, 1, 1; tags 7, 8, 9), 1 -> 2 tagged 2; node 3 isolated.
  auto env = testing::Topology(4, {{0, 1, 3, 7}, {0, 1, 1, 8}, {0, 1, 1, 9}, {1, 2, 1, 2}}, /*directed=*/true,
                               /*weighted=*/true);
  const auto none = Machines({});
  auto w = World::New(env, none, nullptr, model::UpdateMode::kAsync);
  const LocationID n0(0), n1(1), n2(2), n3(3);
  EXPECT_EQ(w->CellCount(), 4);
  const EdgeAnswer e = w->EdgeValue(1, n0, n1);
  EXPECT_TRUE(e.Nodes && e.Found);
  EXPECT_EQ(e.Value.I, 8);
  EXPECT_FALSE(w->EdgeValue(1, n1, n0).Found);
  EXPECT_FALSE(w->EdgeValue(1, n0, LocationID(9)).Nodes);
  EXPECT_EQ(w->FindExit(1, n1, 2.0), 0);  // an int attribute compared as a float
  EXPECT_EQ(w->FindExit(1, n0, 5.0), -1);
  EXPECT_EQ(w->ExitValue(1, n0, 2)->I, 9);
  EXPECT_EQ(w->ExitValue(1, n0, 3), std::nullopt);
  EXPECT_EQ(w->NeighbourAt(n0, 1), n1);
  EXPECT_EQ(w->InDegree(n1), 3);
  EXPECT_EQ(w->Exits(n0), 3);
  EXPECT_TRUE(w->Admits(LocationID::Unplaced(), n3));
  EXPECT_TRUE(w->Admits(n0, n1));
  EXPECT_FALSE(w->Admits(n0, n2));
  EXPECT_TRUE(w->Passable(n3));
  EXPECT_FALSE(w->Open(n0, 1));
  EXPECT_EQ(w->Neighbour(n0, 1), std::nullopt);
  EXPECT_EQ(w->Euclidean(n0, n3), 3.0);

  Search s;
  EXPECT_EQ(w->PathDistance(s, n0, n2)->F, 2.0);
  EXPECT_EQ(w->PathNext(s, n0, n2), n1);
  EXPECT_EQ(w->PathNext(s, n2, n2), n2);
  EXPECT_EQ(w->PathDistance(s, n0, n3), std::nullopt);
  EXPECT_EQ(w->PathNext(s, n0, n3), std::nullopt);
  EXPECT_EQ(w->PathDirection(s, n0, n2), std::nullopt);
}

TEST(World, FirstTrackedFieldPlaces) {
  std::vector<model::StateMachine> machines = Machines({false, true});
  model::Field second;
  second.Name = "home";
  second.Tracked = true;
  machines[1].Fields.push_back(second);
  EXPECT_EQ(FirstTrackedField(machines[0]), std::nullopt);
  EXPECT_EQ(FirstTrackedField(machines[1]), 0);
}

TEST(Export, GridCells) {
  const auto machines = Machines({true, false});
  auto w = World::New(OpenGrid(2, 3), machines, nullptr, model::UpdateMode::kAsync);
  ASSERT_TRUE(w->Write(1, At(1, 2), model::UpdateOp::kSet, Float(2.5)));
  ASSERT_TRUE(w->Write(0, At(0, 1), model::UpdateOp::kSet, Int(1)));
  w->Move(0, LocationID::Unplaced(), At(1, 0));
  const space::Cells cells = w->Cells(machines);
  EXPECT_EQ(cells.CellCount(), 6);
  std::vector<std::string> names;
  for (const spatial::CellColumn& c : cells.Columns()) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"row", "col", "wall", "food", "occupants_m0"}));
  std::vector<int64_t> ints(4);
  cells.ReadInts(0, 2, ints);
  EXPECT_EQ(ints, (std::vector<int64_t>{0, 1, 1, 1}));
  cells.ReadInts(1, 2, ints);
  EXPECT_EQ(ints, (std::vector<int64_t>{2, 0, 1, 2}));
  cells.ReadInts(2, 0, ints);
  EXPECT_EQ(ints, (std::vector<int64_t>{0, 1, 0, 0}));
  cells.ReadInts(4, 2, ints);
  EXPECT_EQ(ints, (std::vector<int64_t>{0, 1, 0, 0}));
  std::vector<double> floats(2);
  cells.ReadFloats(3, 4, floats);
  EXPECT_EQ(floats, (std::vector<double>{0.0, 2.5}));
  EXPECT_FALSE(w->Edges().has_value());
}

TEST(Export, TopologyCellsAndEdges) {
  auto env = testing::Topology(3, {{0, 1, 1.5, 4}, {2, 1, 2.5, 6}}, /*directed=*/true);
  const auto machines = Machines({});
  auto w = World::New(env, machines, nullptr, model::UpdateMode::kAsync);
  const space::Cells cells = w->Cells(machines);
  std::vector<std::string> ids(3);
  cells.ReadStrings(0, 0, ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"n0", "n1", "n2"}));
  std::vector<double> xs(2);
  cells.ReadFloats(1, 1, xs);
  EXPECT_EQ(xs, (std::vector<double>{1, 2}));
  const std::optional<space::Edges> edges = w->Edges();
  ASSERT_TRUE(edges.has_value());
  EXPECT_EQ(edges->CellCount(), 2);
  std::vector<std::string> ends(2);
  edges->ReadStrings(0, 0, ends);
  EXPECT_EQ(ends, (std::vector<std::string>{"n0", "n2"}));
  edges->ReadStrings(1, 0, ends);
  EXPECT_EQ(ends, (std::vector<std::string>{"n1", "n1"}));
  std::vector<double> weights(2);
  edges->ReadFloats(2, 0, weights);
  EXPECT_EQ(weights, (std::vector<double>{1.5, 2.5}));
  std::vector<int64_t> tags(1);
  edges->ReadInts(3, 1, tags);
  EXPECT_EQ(tags, (std::vector<int64_t>{6}));
}

}  // namespace
}  // namespace ot::space
