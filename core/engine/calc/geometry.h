// The pure location builtins: grid distances, direction, and grid coordinates.
//
//   using spatial::LocationID;
//   spatial::Shape torus{.Rows = 10, .Cols = 10, .Boundary = spatial::Boundary::kToroidal};
//   Manhattan(Location(LocationID::FromGrid(0, 0)), Location(LocationID::FromGrid(9, 0)), torus);
//                                                    // {int 1, ok}: the short way across the wrap
//   LocatedAt(Int(-3), Int(4));                      // {the location -3:4, ok}
//   RowOf(Location(LocationID::Unplaced()));         // {int 0, unplaced}
//
// A location is an int value holding a spatial::LocationID. The distance builtins take the
// shape of the environment (a default Shape when there is none: bounded, no wrap, von
// Neumann directions). Int arguments are read from the value's I member. Pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/spatial/shape.h"
#include "core/engine/model/value.h"

namespace ot::calc {

// The value of a location.
model::ExprValue Location(spatial::LocationID at);

// Either location unplaced: unplaced. On a toroidal shape, either location off the grid:
// out_of_bounds. Otherwise |Δrow| + |Δcol| (int), max(|Δrow|, |Δcol|) (int), the
// straight-line distance (float) or the direction number 0..8 (int), the differences taken
// the shorter way round on a toroidal shape.
Answer Manhattan(model::ExprValue a, model::ExprValue b, const spatial::Shape& shape);
Answer Chebyshev(model::ExprValue a, model::ExprValue b, const spatial::Shape& shape);
Answer Euclidean(model::ExprValue a, model::ExprValue b, const spatial::Shape& shape);
Answer Direction(model::ExprValue a, model::ExprValue b, const spatial::Shape& shape);

// The location of a row in -2147483647..2147483647 and a column in -2147483648..2147483647
// (not tested against any grid); out_of_bounds for anything else.
Answer LocatedAt(model::ExprValue row, model::ExprValue col);
// The location LocatedAt answers for the int row and column, or nullopt where it answers
// out_of_bounds. Inline: the run form of located_at calls it per evaluation.
inline std::optional<spatial::LocationID> GridLocation(int64_t row, int64_t col) {
  if (row < spatial::LocationID::kMinRow || row > spatial::LocationID::kMaxRow ||
      col < std::numeric_limits<int32_t>::min() || col > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return spatial::LocationID::FromGrid(static_cast<int32_t>(row), static_cast<int32_t>(col));
}
// A location's row or column as an int; unplaced for the unplaced location.
Answer RowOf(model::ExprValue at);
Answer ColOf(model::ExprValue at);

}  // namespace ot::calc
