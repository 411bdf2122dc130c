/*
 * Checks Shape through tables of cases, from cell lookup and folding up to distances and bearings.
 * Non-square grids expose swapped rows and columns, toroidal cases expose wrong folding, and
 * coordinates near the int32 limits expose arithmetic that is too narrow. Each table names its
 * cases or prints the location, so a failure inside a loop can be traced to its row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "core/engine/model/spatial/shape.h"

namespace ot::spatial {
namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

}  // namespace

// Direction names in failure messages.
void PrintTo(Direction d, std::ostream* os) { *os << (d == Direction::kNone ? "none" : Name(d)); }

namespace {

LocationID At(int32_t row, int32_t col) { return LocationID::FromGrid(row, col); }

Shape Bounded(int32_t rows, int32_t cols, Neighbourhood n = Neighbourhood::kVonNeumann) {
  return Shape{.Rows = rows, .Cols = cols, .Boundary = Boundary::kBounded, .Neighbourhood = n};
}
Shape Torus(int32_t rows, int32_t cols, Neighbourhood n = Neighbourhood::kVonNeumann) {
  return Shape{.Rows = rows, .Cols = cols, .Boundary = Boundary::kToroidal, .Neighbourhood = n};
}

// The 3 by 4 grid tells the two limits apart: row 3 must fail although a column 3 exists, and
// column 3 must pass although there is no row 3.
TEST(Shape, Contains) {
  const Shape s = Bounded(3, 4);
  struct Case {
    LocationID id;
    bool want;
  };
  const Case cases[] = {
      {At(0, 0), true},
      {At(2, 3), true},
      {At(3, 0), false},
      {At(0, 4), false},
      {At(-1, 0), false},
      {At(0, -1), false},
      {LocationID::Unplaced(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Contains(c.id), c.want) << c.id.String();
}

// Cell numbers run along a row first, so the divisor is the column count: 6 is 1 * 4 + 2, giving
// 1:2, and 11 is the last cell of the 3 by 4 grid.
TEST(Shape, Location) {
  const Shape s = Bounded(3, 4);
  EXPECT_EQ(s.Location(0), At(0, 0));
  EXPECT_EQ(s.Location(6), At(1, 2));
  EXPECT_EQ(s.Location(11), At(2, 3));
}

TEST(Shape, Delta) {
  struct Case {
    const char* name;
    Shape shape;
    LocationID a, b;
    Delta want;
  };
  // The 10 by 4 torus catches folding by the wrong size: a column difference of 3 folds to -1
  // against 4 columns but would stay 3 against 10 rows. On the odd size 5 there is no exact half,
  // so 3 folds to -2 and 2 stays. The two half-size cases show that swapping the ends only flips
  // the sign.
  const Case cases[] = {
      {"bounded raw", Bounded(10, 10), At(0, 0), At(9, 0), {9, 0}},
      {"torus folds the long way", Torus(10, 10), At(0, 0), At(9, 0), {-1, 0}},
      {"torus half the size keeps +", Torus(10, 10), At(0, 0), At(5, 0), {5, 0}},
      {"torus half the size keeps -", Torus(10, 10), At(5, 0), At(0, 0), {-5, 0}},
      {"torus folds up", Torus(10, 10), At(9, 0), At(0, 0), {1, 0}},
      {"torus folds columns with Cols", Torus(10, 4), At(0, 0), At(0, 3), {0, -1}},
      {"torus odd size", Torus(5, 5), At(0, 0), At(3, 2), {-2, 2}},
      {"unplaced counts as 0:0", Bounded(3, 3), LocationID::Unplaced(), At(2, 1), {2, 1}},
      {"extreme coordinates do not overflow",
       Bounded(1, 1),
       At(-kMax32, kMin32),
       At(kMax32, kMax32),
       {int64_t{2} * kMax32, int64_t{kMax32} - kMin32}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shape.Delta(c.a, c.b), c.want) << c.name;
}

TEST(Shape, Distances) {
  struct Case {
    const char* name;
    Shape shape;
    LocationID a, b;
    int64_t manhattan, chebyshev, steps;
    double euclidean;
  };
  // Most cases differ by 3 and 4, where the metrics give 7, 4 and 5 and so cannot be mistaken for
  // one another. The steps column follows the neighbourhood: 4 under Moore, 7 under von Neumann.
  // On the torus, 9 and 8 fold to -1 and -2, hence 3, 2 and the root of 5.
  const Case cases[] = {
      {"moore 0:0 to 3:4", Bounded(10, 10, Neighbourhood::kMoore), At(0, 0), At(3, 4), 7, 4, 4, 5},
      {"von_neumann 0:0 to 3:4", Bounded(10, 10), At(0, 0), At(3, 4), 7, 4, 7, 5},
      {"same place", Bounded(10, 10), At(2, 2), At(2, 2), 0, 0, 0, 0},
      {"negative differences", Bounded(10, 10), At(5, 5), At(2, 1), 7, 4, 7, 5},
      {"torus the short way", Torus(10, 10, Neighbourhood::kMoore), At(0, 0), At(9, 8), 3, 2, 2, std::sqrt(5.0)},
      {"bounded outside the grid", Bounded(2, 2), At(-3, 0), At(0, 4), 7, 4, 7, 5},
  };
  for (const Case& c : cases) {
    // Names the case in a failure of any of the four checks below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shape.Manhattan(c.a, c.b), c.manhattan);
    EXPECT_EQ(c.shape.Chebyshev(c.a, c.b), c.chebyshev);
    EXPECT_EQ(c.shape.Steps(c.a, c.b), c.steps);
    EXPECT_DOUBLE_EQ(c.shape.Euclidean(c.a, c.b), c.euclidean);
  }
}

TEST(Shape, EuclideanDoesNotOverflow) {
  const Shape s = Bounded(1, 1);
  const double d = s.Euclidean(At(-kMax32, kMin32), At(kMax32, kMax32));
  EXPECT_TRUE(std::isfinite(d));
  // The sides are 4294967294 and 4294967295, while the expected value uses the smaller for both.
  // That puts the true length about 0.7 higher, well inside the tolerance of 4.
  EXPECT_NEAR(d, std::sqrt(2.0) * 2 * kMax32, 4.0);
}

TEST(Shape, Measurable) {
  struct Case {
    const char* name;
    Shape shape;
    LocationID a, b;
    bool want;
  };
  // The two refused torus cases put the bad location once in `b` and once in `a`, so checking just
  // one argument would fail here. A bounded shape accepts even an unplaced location.
  const Case cases[] = {
      {"bounded, unplaced", Bounded(3, 3), LocationID::Unplaced(), At(0, 0), true},
      {"bounded, off the grid", Bounded(3, 3), At(-5, 9), At(0, 0), true},
      {"torus, on the grid", Torus(3, 3), At(0, 0), At(2, 2), true},
      {"torus, unplaced", Torus(3, 3), At(0, 0), LocationID::Unplaced(), false},
      {"torus, off the grid", Torus(3, 3), At(3, 0), At(0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shape.Measurable(c.a, c.b), c.want) << c.name;
}

TEST(Shape, Direction) {
  const Shape moore = Bounded(100, 100, Neighbourhood::kMoore);
  const Shape von = Bounded(100, 100);
  const LocationID o = At(50, 50);
  // Offsets from the middle of the grid; rows grow southward, so a negative `dr` points north.
  auto to = [&](int32_t dr, int32_t dc) { return At(50 + dr, 50 + dc); };
  struct Case {
    const char* name;
    Shape shape;
    int32_t dr, dc;
    Direction want;
  };
  // The pairs sit close to either side of the 22.5 degree limit: (2, -4) is diagonal because 32 <
  // 36, while (2, -5) is west because 50 is not below 49. The mirrored pairs with 28 and 29 check
  // that rows and columns are treated alike.
  const Case cases[] = {
      {"moore same", moore, 0, 0, Direction::kNone},
      {"moore (-2, 1) is diagonal", moore, -2, 1, Direction::kNorthEast},
      {"moore (-3, 1) is north", moore, -3, 1, Direction::kNorth},
      {"moore (1, 1)", moore, 1, 1, Direction::kSouthEast},
      {"moore (1, -1)", moore, 1, -1, Direction::kSouthWest},
      {"moore (-1, -1)", moore, -1, -1, Direction::kNorthWest},
      {"moore (-1, 0)", moore, -1, 0, Direction::kNorth},
      {"moore (0, 3)", moore, 0, 3, Direction::kEast},
      {"moore (0, -3)", moore, 0, -3, Direction::kWest},
      {"moore (1, -3) is west", moore, 1, -3, Direction::kWest},
      {"moore (2, -4) is south-west", moore, 2, -4, Direction::kSouthWest},
      {"moore (2, -5) is west", moore, 2, -5, Direction::kWest},
      // 12/28 is above tan(22.5 degrees) = 0.41421..., 12/29 below it.
      {"moore (28, 12) diagonal", moore, 28, 12, Direction::kSouthEast},
      {"moore (29, 12) south", moore, 29, 12, Direction::kSouth},
      {"moore (-12, -28) diagonal", moore, -12, -28, Direction::kNorthWest},
      {"moore (-12, -29) west", moore, -12, -29, Direction::kWest},
      {"von_neumann tie goes north", von, -2, 2, Direction::kNorth},
      {"von_neumann tie goes south", von, 2, -2, Direction::kSouth},
      {"von_neumann (1, 3) east", von, 1, 3, Direction::kEast},
      {"von_neumann (0, -1) west", von, 0, -1, Direction::kWest},
      {"von_neumann same", von, 0, 0, Direction::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shape.Direction(o, to(c.dr, c.dc)), c.want) << c.name;
}

TEST(Shape, DirectionOnATorusAndAtTheExtremes) {
  const Shape torus = Torus(10, 10, Neighbourhood::kMoore);
  // The bearing follows the folded difference: 9:9 lies at (-1, -1) from 0:0, so the way there is
  // north-west and not south-east.
  EXPECT_EQ(torus.Direction(At(0, 0), At(9, 9)), Direction::kNorthWest);
  EXPECT_EQ(torus.Direction(At(0, 0), At(9, 0)), Direction::kNorth);
  // Differences near 2^32 need the wide products.
  const Shape moore = Bounded(1, 1, Neighbourhood::kMoore);
  EXPECT_EQ(moore.Direction(At(-kMax32, kMin32), At(kMax32, kMax32)), Direction::kSouthEast);
  // Twice the square of the row difference is near 2^65, beyond even an unsigned 64-bit integer.
  EXPECT_EQ(moore.Direction(At(kMax32, 0), At(-kMax32, 1)), Direction::kNorth);
}

}  // namespace
}  // namespace ot::spatial
