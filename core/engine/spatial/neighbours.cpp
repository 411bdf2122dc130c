/*
 * Works out grid neighbours by slot, collects them into one adjacency for the whole grid, and
 * orders the slots for a step toward a target. Adjacent relies on Neighbours appending without
 * clearing and adding the same number of entries for each cell, -1 included, since it computes the
 * offsets by multiplication and not by counting.
 */
#include "core/engine/spatial/neighbours.h"

#include <cstddef>

#include "core/engine/spatial/neighbour_cell.h"

namespace ot::spatialalgo {

void Neighbours(spatial::Shape shape, int64_t cell, std::vector<int32_t>& buffer) {
  const auto row = static_cast<int32_t>(cell / shape.Cols);
  const auto col = static_cast<int32_t>(cell % shape.Cols);
  const int slots = spatial::Directions(shape.Neighbourhood);
  for (int slot = 0; slot < slots; ++slot) buffer.push_back(NeighbourCell(shape, row, col, slot));
}

std::shared_ptr<const spatial::Adjacency> Adjacent(const spatial::Environment& env) {
  return env.Derivatives.Adjacent([&] {
    const spatial::Shape shape = env.Shape();
    const int64_t cells = env.CellCount();
    const int slots = spatial::Directions(shape.Neighbourhood);
    auto adjacency = std::make_shared<spatial::Adjacency>();
    adjacency->Offsets.resize(static_cast<size_t>(cells) + 1);
    adjacency->Targets.reserve(static_cast<size_t>(cells * slots));
    // Runs one past the last cell to write the closing offset: 12 cells with 4 slots end at
    // Offsets[12] = 48.
    for (int64_t cell = 0; cell <= cells; ++cell) {
      adjacency->Offsets[static_cast<size_t>(cell)] = static_cast<int32_t>(cell * slots);
    }
    for (int64_t cell = 0; cell < cells; ++cell) Neighbours(shape, cell, adjacency->Targets);
    return std::shared_ptr<const spatial::Adjacency>(std::move(adjacency));
  });
}

std::array<int8_t, 8> StepOrder(spatial::Shape shape, int64_t source, int64_t target) {
  std::array<int8_t, 8> order = {0, 1, 2, 3, 4, 5, 6, 7};
  if (shape.Boundary != spatial::Boundary::kToroidal) return order;
  // Half way round along an axis, both ways are equally short: prefer the steps that way.
  auto want = [](int64_t from, int64_t to, int64_t size) -> int {
    // Doubling avoids rounding: on size 4, going 0 to 2 gives 4 and so +1, 2 to 0 gives -1, and an
    // odd size never ties.
    const int64_t twice = 2 * (to - from);
    if (twice == size) return 1;
    if (twice == -size) return -1;
    return 0;
  };
  const int want_row = want(source / shape.Cols, target / shape.Cols, shape.Rows);
  const int want_col = want(source % shape.Cols, target % shape.Cols, shape.Cols);
  if (want_row == 0 && want_col == 0) return order;
  std::array<int, 8> score{};
  for (size_t slot = 0; slot < 8; ++slot) {
    if (want_row != 0 && want_row == spatial::kOffsets[slot].Row) ++score[slot];
    if (want_col != 0 && want_col == spatial::kOffsets[slot].Col) ++score[slot];
  }
  // Stable insertion sort, highest score first.
  for (size_t i = 1; i < 8; ++i) {
    const int8_t slot = order[i];
    size_t j = i;
    // The strict comparison keeps equal scores in slot order. With ties toward south and east,
    // south-east scores 2 and goes first, giving 5, 2, 3, 4, 6, 0, 1, 7.
    while (j > 0 && score[static_cast<size_t>(order[j - 1])] < score[static_cast<size_t>(slot)]) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = slot;
  }
  return order;
}

}  // namespace ot::spatialalgo
