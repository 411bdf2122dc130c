/*
 * Checks the location builtins twice: by direct calls, and through Call, which picks the function
 * by its code. Each test fills a table of Case rows whose answers are computed while the table is
 * built, then hands every row to ExpectSame. The rows cover bounded, Moore and toroidal shapes,
 * unplaced locations and the limits of 32-bit coordinates.
 */
#include "core/engine/calc/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/call.h"
#include "core/engine/calc/numeric.h"

namespace ot::calc {
namespace {

using spatial::Boundary;
using spatial::LocationID;
using spatial::Neighbourhood;
using spatial::Shape;

model::ExprValue At(int32_t row, int32_t col) { return Location(LocationID::FromGrid(row, col)); }
const model::ExprValue kNowhere = Location(LocationID::Unplaced());

// The answer is already computed when a row is built, so `what` is the only clue to the failing
// call. `want` is a double for both kinds of answer; integers up to 2^53 in magnitude pass through
// it exactly, which covers every 32-bit row and column.
struct Case {
  std::string what;
  Answer got;
  Outcome outcome;
  double want;  // compared with F for a float answer, with I otherwise
  bool is_float = false;
};

// Checks the Float flag before choosing the member to compare, so an int answer where a float is
// due fails even if the numbers agree. Floats are compared without a tolerance. Failed answers are
// held to int 0 as well, which is why the failing Euclidean row leaves is_float false.
void ExpectSame(const Case& c) {
  EXPECT_EQ(c.got.Outcome, c.outcome) << c.what;
  EXPECT_EQ(c.got.Value.Float, c.is_float) << c.what;
  if (c.is_float) {
    EXPECT_EQ(c.got.Value.F, c.want) << c.what;
  } else {
    EXPECT_EQ(c.got.Value.I, static_cast<int64_t>(c.want)) << c.what;
  }
}

TEST(Geometry, DistancesAndDirections) {
  const Shape none{};  // no environment: bounded, no wrap, von Neumann
  const Shape moore{.Rows = 5, .Cols = 5, .Neighbourhood = Neighbourhood::kMoore};
  const Shape torus{.Rows = 10, .Cols = 10, .Boundary = Boundary::kToroidal};
  const Outcome ok = Outcome::kOK;
  const Case cases[] = {
      {"manhattan", Manhattan(At(0, 0), At(3, -4), none), ok, 7},
      {"chebyshev", Chebyshev(At(0, 0), At(3, -4), none), ok, 4},
      {"euclidean", Euclidean(At(0, 0), At(3, -4), none), ok, 5.0, true},
      {"direction west", Direction(At(0, 0), At(3, -4), none), ok, 4},
      {"direction tie goes vertical", Direction(At(0, 0), At(2, 2), none), ok, 3},
      {"direction north", Direction(At(5, 5), At(1, 6), none), ok, 1},
      {"direction none", Direction(At(2, 2), At(2, 2), none), ok, 0},
      {"direction moore south-east", Direction(At(0, 0), At(2, 2), moore), ok, 6},
      {"direction moore north-west", Direction(At(3, 3), At(1, 2), moore), ok, 8},
      {"bounded: off the grid is fine", Manhattan(At(-5, 0), At(50, 0), moore), ok, 55},
      {"torus: the short way", Manhattan(At(0, 0), At(9, 0), torus), ok, 1},
      {"torus: chebyshev", Chebyshev(At(0, 0), At(9, 8), torus), ok, 2},
      {"torus: direction across the wrap", Direction(At(0, 0), At(9, 0), torus), ok, 1},
      {"torus: off the grid", Manhattan(At(0, 0), At(10, 0), torus), Outcome::kOutOfBounds, 0},
      {"torus: negative column", Euclidean(At(0, -1), At(0, 0), torus), Outcome::kOutOfBounds, 0},
      {"unplaced first", Manhattan(kNowhere, At(0, 0), none), Outcome::kUnplaced, 0},
      {"unplaced second", Chebyshev(At(0, 0), kNowhere, none), Outcome::kUnplaced, 0},
      {"unplaced beats off the grid", Direction(kNowhere, At(99, 0), torus), Outcome::kUnplaced, 0},
  };
  for (const Case& c : cases) ExpectSame(c);
}

// The row range is one shorter than the column range: -2^31 is refused as a row but accepted as a
// column. Both ends of each range are read back through RowOf or ColOf, which shows that extreme
// values survive being stored in one location.
TEST(Geometry, GridCoordinates) {
  // Held as int64_t so that kI32Max + 1 and kI32Min - 1 are ordinary values just outside the range
  // rather than 32-bit overflows.
  constexpr int64_t kI32Min = -2147483648LL;
  constexpr int64_t kI32Max = 2147483647LL;
  const Outcome ok = Outcome::kOK;
  const Case cases[] = {
      {"located_at(-3, 4)", LocatedAt(Int(-3), Int(4)), ok, static_cast<double>(LocationID::FromGrid(-3, 4).Value())},
      {"row_of", RowOf(LocatedAt(Int(-3), Int(4)).Value), ok, -3},
      {"col_of", ColOf(LocatedAt(Int(-3), Int(4)).Value), ok, 4},
      {"row_of(unplaced)", RowOf(kNowhere), Outcome::kUnplaced, 0},
      {"col_of(unplaced)", ColOf(kNowhere), Outcome::kUnplaced, 0},
      {"row -2^31", LocatedAt(Int(kI32Min), Int(0)), Outcome::kOutOfBounds, 0},
      {"row 2^31", LocatedAt(Int(kI32Max + 1), Int(0)), Outcome::kOutOfBounds, 0},
      {"column 2^31", LocatedAt(Int(0), Int(kI32Max + 1)), Outcome::kOutOfBounds, 0},
      {"column below -2^31", LocatedAt(Int(0), Int(kI32Min - 1)), Outcome::kOutOfBounds, 0},
      {"row_of smallest row", RowOf(LocatedAt(Int(-kI32Max), Int(kI32Min)).Value), ok, static_cast<double>(-kI32Max)},
      {"col_of smallest column", ColOf(LocatedAt(Int(0), Int(kI32Min)).Value), ok, static_cast<double>(kI32Min)},
      {"row_of largest row", RowOf(LocatedAt(Int(kI32Max), Int(kI32Max)).Value), ok, static_cast<double>(kI32Max)},
      {"col_of largest column", ColOf(LocatedAt(Int(kI32Max), Int(kI32Max)).Value), ok, static_cast<double>(kI32Max)},
  };
  for (const Case& c : cases) ExpectSame(c);
  // The smallest row keeps every location away from the unplaced value.
  const Answer lowest = LocatedAt(Int(-kI32Max), Int(kI32Min));
  EXPECT_EQ(lowest.Outcome, ok);
  EXPECT_NE(lowest.Value.I, LocationID::kUnplacedValue);
}

// The same pair gives different answers on the two shapes, which proves that Call passes the shape
// on: (0,0) to (9,9) is 1 + 1 = 2 on the torus and 9 + 9 = 18 on the default shape. The direction
// is 1 because both wrapped differences are -1 and a tie goes to the row.
TEST(Call, DispatchesTheLocationBuiltinsWithTheShape) {
  const Shape torus{.Rows = 10, .Cols = 10, .Boundary = Boundary::kToroidal};
  const model::ExprValue pair[] = {At(0, 0), At(9, 9)};
  // Column -2 here and column -1 below lie off the torus, yet the calls succeed, since these
  // builtins ignore the shape.
  const model::ExprValue coords[] = {Int(7), Int(-2)};
  const model::ExprValue one[] = {At(6, -1)};
  const Case cases[] = {
      {"manhattan on the torus", Call(kExprFuncManhattan, pair, torus), Outcome::kOK, 2},
      {"manhattan unbounded", Call(kExprFuncManhattan, pair, Shape{}), Outcome::kOK, 18},
      {"chebyshev", Call(kExprFuncChebyshev, pair, torus), Outcome::kOK, 1},
      {"euclidean", Call(kExprFuncEuclidean, pair, Shape{}), Outcome::kOK, std::hypot(9.0, 9.0), true},
      {"direction", Call(kExprFuncDirection, pair, torus), Outcome::kOK, 1},
      {"located_at", Call(kExprFuncLocatedAt, coords, torus), Outcome::kOK,
       static_cast<double>(LocationID::FromGrid(7, -2).Value())},
      {"row_of", Call(kExprFuncRowOf, one, torus), Outcome::kOK, 6},
      {"col_of", Call(kExprFuncColOf, one, torus), Outcome::kOK, -1},
  };
  for (const Case& c : cases) ExpectSame(c);
}

}  // namespace
}  // namespace ot::calc
