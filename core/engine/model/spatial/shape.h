// Shape: a grid's size and kinds, with its distance and direction functions.
//
//   Shape s{.Rows = 10, .Cols = 10, .Boundary = Boundary::kToroidal};
//   s.Contains(LocationID::FromGrid(9, 0));                          // true
//   s.Delta(LocationID::FromGrid(0, 0), LocationID::FromGrid(9, 0)); // {-1, 0}: the short way
//   s.Steps(a, b);   // Chebyshev under moore, Manhattan under von_neumann
//
// Every metric reads an unplaced location as 0:0. On a toroidal shape the metrics mean
// something only between locations on the grid: ask Measurable first. Passed by value; pure
// and allocation-free; thread-safe.
#pragma once

#include <cstdint>

#include "core/engine/model/spatial/direction.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::spatial {

// A row and column difference.
struct Delta {
  int64_t Row = 0;
  int64_t Col = 0;
  bool operator==(const Delta&) const = default;
};

struct Shape {
  int32_t Rows = 0;
  int32_t Cols = 0;
  spatial::Boundary Boundary = spatial::Boundary::kBounded;
  spatial::Neighbourhood Neighbourhood = spatial::Neighbourhood::kVonNeumann;

  // Placed, with row and column inside the grid.
  bool Contains(LocationID id) const;
  // The location of a row-major cell number. Cols must be above 0.
  LocationID Location(int64_t cell) const;
  // Whether the metrics below apply: always on a bounded shape; on a toroidal shape only when
  // both locations are on the grid.
  bool Measurable(LocationID a, LocationID b) const;

  // b minus a, each component folded to the shorter way round on a toroidal shape (a
  // difference of exactly half the size keeps its sign).
  spatial::Delta Delta(LocationID a, LocationID b) const;
  int64_t Manhattan(LocationID a, LocationID b) const;
  int64_t Chebyshev(LocationID a, LocationID b) const;
  // The number of single steps under the shape's neighbourhood.
  int64_t Steps(LocationID a, LocationID b) const;
  double Euclidean(LocationID a, LocationID b) const;
  // The direction from a toward b: a diagonal under moore when the bearing lies strictly
  // within 22.5 degrees of it, otherwise north or south (ties included), east or west;
  // kNone when the two coincide.
  spatial::Direction Direction(LocationID a, LocationID b) const;
};

}  // namespace ot::spatial
