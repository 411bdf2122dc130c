#include "core/engine/runtime/space/pass.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/random/pcg.h"
#include "base/random/random.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/runtime/space/test_worlds.h"
#include "core/engine/spatial/neighbour_cell.h"
#include "core/engine/spatial/walls.h"

namespace ot::space {
namespace {

constexpr int64_t kFood = 1;

// Diffusion as each cell giving in turn, in cell order: every share added where it lands the
// moment its cell gives. The gather must end with the very same doubles.
std::vector<double> GivenInCellOrder(const World& w, std::vector<double> live, bool respect_walls, double rate) {
  const std::vector<double> held = live;
  const spatial::Shape shape = w.Env().Shape();
  const int slots = spatial::Directions(shape.Neighbourhood);
  for (int32_t r = 0; r < shape.Rows; ++r) {
    for (int32_t c = 0; c < shape.Cols; ++c) {
      const int64_t i = int64_t{r} * shape.Cols + c;
      const double v = held[static_cast<size_t>(i)];
      const uint16_t mask = respect_walls ? w.Walls()->Masks[static_cast<size_t>(i)] : uint16_t{0xFFFF};
      if (v == 0 || (mask & spatialalgo::kOpen) == 0) continue;
      const double share = (v * rate) / static_cast<double>(slots);
      live[static_cast<size_t>(i)] = std::fma(-rate, v, live[static_cast<size_t>(i)]);
      for (int j = 0; j < slots; ++j) {
        const int32_t n = spatialalgo::NeighbourCell(shape, r, c, j);
        const bool stays = n < 0 || (mask & (1u << j)) == 0;
        live[static_cast<size_t>(stays ? i : n)] += share;
      }
    }
  }
  return live;
}

// Grids of every width class (one cell, one row, two columns, inner cells, long rows), both boundaries,
// both neighbourhoods, with and without walls, over values with zeros in between.
TEST(Pass, DiffusionGathersWhatCellsGiveInCellOrder) {
  const std::vector<std::vector<std::string>> drawings = {
      {"."},
      {"....."},
      {"..", "..", ".."},
      {"...", "...", "..."},
      {"....#..", ".#.....", "...##..", "......."},
      {"..........", ".........#", "#.........", "....#.....", "..........", ".#......#."},
      // Inner rows long enough to be taken several cells at a time, with cells left over.
      {"..............", "..............", "..............", "..............", ".............."},
  };
  ot::random::Pcg rng(7, 1);
  for (const std::vector<std::string>& rows : drawings) {
    for (const spatial::Boundary boundary : {spatial::Boundary::kBounded, spatial::Boundary::kToroidal}) {
      for (const spatial::Neighbourhood hood : {spatial::Neighbourhood::kVonNeumann, spatial::Neighbourhood::kMoore}) {
        for (const bool walls : {false, true}) {
          SCOPED_TRACE(rows.size() * 100 + rows[0].size());
          SCOPED_TRACE(std::string(boundary == spatial::Boundary::kToroidal ? "toroidal" : "bounded") +
                       (hood == spatial::Neighbourhood::kMoore ? " moore" : " von neumann") +
                       (walls ? " walls" : ""));
          auto w = World::New(testing::DrawnGrid(rows, hood, boundary), testing::Machines({}), nullptr,
                              model::UpdateMode::kAsync);
          std::vector<double> before;
          for (int64_t i = 0; i < w->CellCount(); ++i) {
            // Zeros of both signs: a cell holding either gives nothing.
            const double v = random::Float64(rng) < 0.3 ? (i % 2 == 0 ? 0.0 : -0.0) : random::Float64(rng) * 10 - 2;
            before.push_back(v);
            ASSERT_TRUE(w->Write(kFood, w->Location(i), model::UpdateOp::kSet,
                                 model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat, .F = v}));
          }
          const std::vector<double> want = GivenInCellOrder(*w, before, walls, 0.35);
          Pass pass = w->NewPass(false);
          pass.Diffuse(kFood, walls, 0.35);
          pass.End(kFood);
          for (int64_t i = 0; i < w->CellCount(); ++i) {
            const double got = w->ReadCell(kFood, i)->F;
            ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want[static_cast<size_t>(i)]))
                << "cell " << i << ": " << got << " against " << want[static_cast<size_t>(i)];
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ot::space
