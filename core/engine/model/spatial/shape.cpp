/*
 * Computes grid distances and bearings from one signed difference. Delta widens the coordinates,
 * subtracts them and, on a torus, folds each axis; the metrics and Direction all start from its
 * result, so a change to the folding reaches every one of them.
 */
#include "core/engine/model/spatial/shape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ot::spatial {
namespace {

// Folds a raw difference to the shorter way round a ring of `size` cells.
int64_t Fold(int64_t d, int64_t size) {
  // Takes off at most one turn, so |d| must be below `size`, as it is for two cells on the grid.
  // With size 10, 9 becomes -1 (18 > 10), while 5 stays 5 because 10 > 10 is false.
  if (2 * d > size) return d - size;
  if (2 * d < -size) return d + size;
  return d;
}

GridPoint PointOf(LocationID id) { return id.Grid().value_or(GridPoint{}); }

}  // namespace

bool Shape::Contains(LocationID id) const {
  const std::optional<GridPoint> at = id.Grid();
  return at && at->Row >= 0 && at->Col >= 0 && at->Row < Rows && at->Col < Cols;
}

LocationID Shape::Location(int64_t cell) const {
  return LocationID::FromGrid(static_cast<int32_t>(cell / Cols), static_cast<int32_t>(cell % Cols));
}

bool Shape::Measurable(LocationID a, LocationID b) const {
  switch (Boundary) {
    case spatial::Boundary::kBounded:
      return true;
    case spatial::Boundary::kToroidal:
      return Contains(a) && Contains(b);
  }
  return false;
}

Delta Shape::Delta(LocationID a, LocationID b) const {
  const GridPoint from = PointOf(a);
  const GridPoint to = PointOf(b);
  // Widening before the subtraction matters: two int32 coordinates can differ by almost 2^32.
  // Inside Shape the bare name Delta finds the method, so the type is written with its namespace.
  spatial::Delta d{int64_t{to.Row} - from.Row, int64_t{to.Col} - from.Col};
  switch (Boundary) {
    case spatial::Boundary::kBounded:
      break;
    case spatial::Boundary::kToroidal:
      d.Row = Fold(d.Row, Rows);
      d.Col = Fold(d.Col, Cols);
      break;
  }
  return d;
}

int64_t Shape::Manhattan(LocationID a, LocationID b) const {
  const spatial::Delta d = Delta(a, b);
  return std::llabs(d.Row) + std::llabs(d.Col);
}

int64_t Shape::Chebyshev(LocationID a, LocationID b) const {
  const spatial::Delta d = Delta(a, b);
  return std::max(std::llabs(d.Row), std::llabs(d.Col));
}

int64_t Shape::Steps(LocationID a, LocationID b) const {
  switch (Neighbourhood) {
    case spatial::Neighbourhood::kVonNeumann:
      return Manhattan(a, b);
    case spatial::Neighbourhood::kMoore:
      return Chebyshev(a, b);
  }
  return Manhattan(a, b);
}

double Shape::Euclidean(LocationID a, LocationID b) const {
  const spatial::Delta d = Delta(a, b);
  return std::hypot(static_cast<double>(d.Row), static_cast<double>(d.Col));
}

Direction Shape::Direction(LocationID a, LocationID b) const {
  const spatial::Delta d = Delta(a, b);
  if (d.Row == 0 && d.Col == 0) return spatial::Direction::kNone;
  const __int128 r = std::llabs(d.Row);
  const __int128 c = std::llabs(d.Col);
  bool diagonal = false;
  switch (Neighbourhood) {
    case spatial::Neighbourhood::kVonNeumann:
      break;
    case spatial::Neighbourhood::kMoore: {
      // The bearing is diagonal when the smaller side exceeds tan(22.5 degrees) = sqrt(2) - 1
      // times the larger. Squaring keeps the test in exact integers: 28 and 12 give 1568 < 1600,
      // diagonal; 29 and 12 give 1682 against 1681, not diagonal. The sum may near 2^33 and its
      // square 2^66, hence __int128.
      const __int128 sum = (r + c) * (r + c);
      diagonal = 2 * c * c < sum && 2 * r * r < sum;
      break;
    }
  }
  if (diagonal) {
    if (d.Row < 0) return d.Col > 0 ? spatial::Direction::kNorthEast : spatial::Direction::kNorthWest;
    return d.Col > 0 ? spatial::Direction::kSouthEast : spatial::Direction::kSouthWest;
  }
  // Equal sides reach this line only under von Neumann, since under Moore r == c > 0 always passes
  // the diagonal test.
  if (r >= c) return d.Row < 0 ? spatial::Direction::kNorth : spatial::Direction::kSouth;
  return d.Col > 0 ? spatial::Direction::kEast : spatial::Direction::kWest;
}

}  // namespace ot::spatial
