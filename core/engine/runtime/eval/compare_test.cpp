/*
 * Runs the int, float and dimension comparisons over tables of operator, value, threshold and
 * expected result, one table per test. The tests share nothing but constants, so rows and tests
 * can be added or reordered freely. Behaviour at a limit is pinned by rows on both sides of it.
 */
#include "core/engine/runtime/eval/compare.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ot::eval {
namespace {

using model::Operator;

// Used with equal values, where is, atLeast and atMost would all pass, so an operator value that
// fell into one of those cases would be noticed.
constexpr auto kNone = static_cast<Operator>(0);
constexpr auto kBeyond = static_cast<Operator>(5);
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CompareTest, Ints) {
  struct Case {
    Operator op;
    // In the argument order of the call: kAtLeast with 2, 3 asks whether 2 >= 3.
    int64_t v, t;
    bool want;
  } cases[] = {
      {Operator::kIs, 3, 3, true},
      {Operator::kIs, 3, 4, false},
      {Operator::kIsNot, 3, 4, true},
      {Operator::kIsNot, 3, 3, false},
      {Operator::kAtLeast, 3, 3, true},
      {Operator::kAtLeast, 2, 3, false},
      {Operator::kAtMost, 3, 3, true},
      {Operator::kAtMost, 4, 3, false},
      {Operator::kAtLeast, INT64_MIN, INT64_MIN, true},
      {kNone, 3, 3, false},
      {kBeyond, 3, 3, false},
  };
  for (const Case& c : cases) {
    // The operands are streamed because the loop gives failures in every row the same source
    // location; EXPECT_EQ lets the remaining rows run.
    EXPECT_EQ(EvaluateInt(c.op, c.v, c.t), c.want) << model::String(c.op) << " " << c.v << " " << c.t;
  }
}

// A difference of 5e-10 is within the 1e-9 tolerance and 2e-9 is outside it. Infinity is not even
// equal to itself: inf - inf is NaN, and NaN < 1e-9 is false.
TEST(CompareTest, FloatsUseAnAbsoluteToleranceAndRejectNonFiniteValues) {
  // The largest finite value must still pass atLeast, which fixes the upper bound as inclusive.
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case {
    Operator op;
    double v, t;
    bool want;
  } cases[] = {
      {Operator::kIs, 0.1 + 0.2, 0.3, true},
      {Operator::kIsNot, 0.1 + 0.2, 0.3, false},
      {Operator::kIs, 1.0, 1.0 + 2e-9, false},
      {Operator::kIsNot, 1.0, 1.0 + 2e-9, true},
      // The tolerance is absolute: large equal-looking values a few ulps apart still differ.
      {Operator::kIs, 1e12, 1e12 + 1e-3, false},
      {Operator::kAtLeast, 0.3 - 5e-10, 0.3, true},
      {Operator::kAtLeast, 0.3 - 2e-9, 0.3, false},
      {Operator::kAtMost, 0.3 + 5e-10, 0.3, true},
      {Operator::kAtMost, 0.3 + 2e-9, 0.3, false},
      {Operator::kAtLeast, kMax, 0, true},
      {Operator::kAtLeast, kInf, 0, false},
      {Operator::kAtMost, -kInf, 0, false},
      {Operator::kIsNot, kInf, 0, false},
      {Operator::kIsNot, -kInf, 0, false},
      {Operator::kIs, kInf, kInf, false},
      {Operator::kIs, kNaN, 0, false},
      {Operator::kIsNot, kNaN, 0, false},
      {Operator::kAtLeast, kNaN, 0, false},
      {Operator::kAtMost, kNaN, 0, false},
      {kNone, 1, 1, false},
      {kBeyond, 1, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluateFloat(c.op, c.v, c.t), c.want) << model::String(c.op) << " " << c.v << " " << c.t;
  }
}

// As ints, 2 atLeast 1 and 2 atMost 2 would hold; expecting false shows that ordering is refused
// whatever the values.
TEST(CompareTest, DimensionsOnlyTakeIsAndIsNot) {
  struct Case {
    Operator op;
    model::DimensionIdx v, t;
    bool want;
  } cases[] = {
      {Operator::kIs, 2, 2, true},      {Operator::kIs, 2, 1, false},      {Operator::kIsNot, 2, 1, true},
      {Operator::kIsNot, 2, 2, false},  {Operator::kAtLeast, 2, 1, false}, {Operator::kAtLeast, 2, 2, false},
      {Operator::kAtMost, 1, 2, false}, {Operator::kAtMost, 2, 2, false},  {kNone, 2, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluateDimension(c.op, c.v, c.t), c.want) << model::String(c.op) << " " << c.v << " " << c.t;
  }
}

}  // namespace
}  // namespace ot::eval
