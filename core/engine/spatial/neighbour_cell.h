// The neighbour of a grid cell in one slot: the step shared by the grid algorithms of this
// package. Inline and allocation-free.
#pragma once

#include <cstdint>

#include "core/engine/model/spatial/direction.h"
#include "core/engine/model/spatial/shape.h"

namespace ot::spatialalgo {

// The cell one step from (row, col) in `slot` (0..7): wrapped on a toroidal grid, -1 off a
// bounded one. The cell (row, col) is on the grid, so a step leaves it by at most one row and
// one column and wraps by one comparison each, with no division.
inline int32_t NeighbourCell(const spatial::Shape& shape, int32_t row, int32_t col, int slot) {
  int32_t r = row + spatial::kOffsets[static_cast<size_t>(slot)].Row;
  int32_t c = col + spatial::kOffsets[static_cast<size_t>(slot)].Col;
  if (shape.Boundary == spatial::Boundary::kToroidal) {
    r = r < 0 ? r + shape.Rows : (r >= shape.Rows ? r - shape.Rows : r);
    c = c < 0 ? c + shape.Cols : (c >= shape.Cols ? c - shape.Cols : c);
  } else if (r < 0 || r >= shape.Rows || c < 0 || c >= shape.Cols) {
    return -1;
  }
  return r * shape.Cols + c;
}

}  // namespace ot::spatialalgo
