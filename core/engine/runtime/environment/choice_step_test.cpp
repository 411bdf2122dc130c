// The direction a move picks among the layer cells around its location.
#include "core/engine/runtime/environment/choice_step.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "core/engine/calc/run_eval.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/runtime/space/test_worlds.h"
#include "core/engine/spatial/neighbour_cell.h"

namespace ot::runtime {
namespace {

using spatial::LocationID;

// On random grids, at every cell (inner cells, read at fixed steps from their index, and edge
// cells and corners, stepped and wrapped) and off the grid, the direction a random choice picks
// is the one its reads give when each is found by the grid algorithms' own neighbour step: none
// (0) where some read is missing, not a float or not finite, else the pick of the level the
// comparisons settle on, ties and signed zeros included.
TEST(ChosenDirection, IsThePickOfTheNeighbourCellsReadByTheGridsStep) {
  const auto none = space::testing::Machines({});
  constexpr std::array<calc::ExprOpCode, 4> kCodes = {calc::ExprOpCode::kGe, calc::ExprOpCode::kGt,
                                                      calc::ExprOpCode::kLe, calc::ExprOpCode::kLt};
  std::mt19937_64 rng(3012);
  int64_t picked = 0;  // locations where a direction was picked: the comparisons ran
  int64_t refused = 0;  // and where none was
  for (int g = 0; g < 150; ++g) {
    const std::shared_ptr<spatial::Environment> env = space::testing::RandomGrid(rng);
    const spatial::Shape shape = env->Shape();
    SCOPED_TRACE("grid " + std::to_string(g) + ": " + std::to_string(shape.Rows) + "x" + std::to_string(shape.Cols));
    auto w = space::World::New(env, none, nullptr, model::UpdateMode::kAsync);
    const int slots = spatial::Directions(shape.Neighbourhood);
    int64_t wrong = 0;
    for (int32_t r = -1; r <= shape.Rows; ++r) {
      for (int32_t c = -1; c <= shape.Cols; ++c) {
        const LocationID at = LocationID::FromGrid(r, c);
        // A choice of two to eight reads, mostly of the float layer, in the directions of the
        // neighbourhood, now and then one it has not.
        calc::CellChoice choice;
        const uint64_t layer = rng() % 8;
        choice.Layer = layer == 0 ? 2 : 1;  // the int layer "level", else the float "food"
        choice.Count = static_cast<int>(2 + rng() % (calc::kMostCellReads - 1));
        const uint64_t code = rng() % kCodes.size();
        choice.Code = kCodes[code];
        for (int k = 0; k < choice.Count; ++k) {
          const uint64_t off = rng() % 32;
          const uint64_t d = off == 0 ? 9 : 1 + rng() % 8;
          choice.Directions |= d << (calc::kDirectionBits * k);
          choice.Picks[static_cast<size_t>(k)] = static_cast<int64_t>(1 + k);
        }
        double cells[calc::kMostCellReads];
        bool readable = shape.Contains(at);
        for (int k = 0; k < choice.Count && readable; ++k) {
          const int64_t d = choice.Direction(k);
          const int8_t slot = d >= 1 && d <= 8 ? spatial::kSlots[static_cast<size_t>(d)] : int8_t{-1};
          const int32_t cell = slot >= 0 && slot < slots ? spatialalgo::NeighbourCell(shape, r, c, slot) : -1;
          const std::optional<spatial::Number> v = cell < 0 ? std::nullopt : w->ReadCell(choice.Layer, cell);
          readable = v && v->Float && std::isfinite(v->F);
          if (readable) cells[k] = v->F;
        }
        const int64_t want = readable ? choice.Picks[static_cast<size_t>(calc::CellChoiceLevel(choice, cells))] : 0;
        if (ChosenDirection(*w, choice, at) != want) ++wrong;
        picked += want != 0 ? 1 : 0;
        refused += want == 0 ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_GT(picked, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace ot::runtime
