/*
 * Checks the arithmetic of the calc builtins, first by calling the functions directly and then
 * through Call, which picks one by its number. Every test fills a table of Case rows; the calls
 * run while the table is being built, and ExpectSame then compares each answer with the wanted
 * one, which I, F or Fail builds. The comparison is strict: outcome, int or float kind, exact
 * value and, for floats, the sign bit must all agree.
 */
#include "core/engine/calc/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/call.h"

namespace ot::calc {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The int range is lopsided: kMin is -2^63 while kMax is 2^63 - 1, so the negation of kMin does
// not fit. Several rows below sit on that edge.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Text for a failure message. The kind is spelled out because int 2 and float 2.0 count as
// different answers here.
std::string Show(const Answer& a) {
  std::string out(String(a.Outcome));
  if (a.Value.Float) {
    out += " float " + std::to_string(a.Value.F);
    // 0.0 == -0.0 holds, so a mismatch in the sign bit alone would be easy to miss. The note also
    // appears for ordinary negatives such as -2.5.
    if (std::signbit(a.Value.F)) out += " (negative sign)";
  } else {
    out += " int " + std::to_string(a.Value.I);
  }
  return out;
}

struct Case {
  const char* what;
  Answer got;
  Answer want;
};

// EXPECT rather than ASSERT lets a bad row report its other mismatches and lets the rows after it
// run. For a failed call the wanted value is int 0, so a stray value beside an error outcome is
// caught too.
void ExpectSame(const Case& c) {
  EXPECT_EQ(c.got.Outcome, c.want.Outcome) << c.what << ": " << Show(c.got);
  EXPECT_EQ(c.got.Value.Float, c.want.Value.Float) << c.what << ": " << Show(c.got);
  if (c.want.Value.Float) {
    // No tolerance: the wanted float has to be the very double the function yields.
    EXPECT_EQ(c.got.Value.F, c.want.Value.F) << c.what << ": " << Show(c.got);
    EXPECT_EQ(std::signbit(c.got.Value.F), std::signbit(c.want.Value.F)) << c.what << ": " << Show(c.got);
  } else {
    EXPECT_EQ(c.got.Value.I, c.want.Value.I) << c.what << ": " << Show(c.got);
  }
}

Answer I(int64_t v) { return {.Value = Int(v)}; }
Answer F(double v) { return {.Value = Float(v)}; }
Answer Fail(Outcome o) { return {.Value = Int(0), .Outcome = o}; }

// abs(kMin) would be 2^63, one more than kMax, hence the overflow; kMin + 1 is the lowest int with
// an absolute value. Sign and Not answer an int even for a float argument, and Not takes 1e-300 as
// nonzero, so nothing is truncated or compared with a tolerance first.
TEST(Numeric, AbsSignNot) {
  const Case cases[] = {
      {"abs(-3)", Abs(Int(-3)), I(3)},
      {"abs(4)", Abs(Int(4)), I(4)},
      {"abs(int max)", Abs(Int(kMax)), I(kMax)},
      {"abs(int min)", Abs(Int(kMin)), Fail(Outcome::kOverflow)},
      {"abs(int min + 1)", Abs(Int(kMin + 1)), I(kMax)},
      {"abs(-0.0)", Abs(Float(-0.0)), F(0.0)},
      {"abs(-2.5)", Abs(Float(-2.5)), F(2.5)},
      {"sign(-7)", Sign(Int(-7)), I(-1)},
      {"sign(0.25)", Sign(Float(0.25)), I(1)},
      {"sign(-0.0)", Sign(Float(-0.0)), I(0)},
      {"sign(0)", Sign(Int(0)), I(0)},
      {"not(0)", Not(Int(0)), I(1)},
      {"not(-0.0)", Not(Float(-0.0)), I(1)},
      {"not(0.0)", Not(Float(0.0)), I(1)},
      {"not(5)", Not(Int(5)), I(0)},
      {"not(1e-300)", Not(Float(1e-300)), I(0)},
  };
  for (const Case& c : cases) ExpectSame(c);
}

// One float operand makes the answer a float even if the int wins: min(2, 3.0) is 2.0. Clamp is
// min(max(x, low), high), so with swapped bounds the last argument decides: clamp(5, 10, 0) goes
// to max 10, then min 0.
TEST(Numeric, MinMaxClampPromoteOnTheirOwn) {
  const Case cases[] = {
      {"min(2, 3)", Min(Int(2), Int(3)), I(2)},
      {"min(2, 3.0)", Min(Int(2), Float(3.0)), F(2.0)},
      {"min(3.5, 2)", Min(Float(3.5), Int(2)), F(2.0)},
      {"max(1, 1.0)", Max(Int(1), Float(1.0)), F(1.0)},
      {"max(7, -1)", Max(Int(7), Int(-1)), I(7)},
      {"max(int min, int max)", Max(Int(kMin), Int(kMax)), I(kMax)},
      // Equal values: min takes the second, max the first (visible only in the zero's sign).
      {"min(0.0, -0.0)", Min(Float(0.0), Float(-0.0)), F(-0.0)},
      {"max(0.0, -0.0)", Max(Float(0.0), Float(-0.0)), F(0.0)},
      {"min(-0.0, 0.0)", Min(Float(-0.0), Float(0.0)), F(0.0)},
      {"clamp(5, 10, 0)", Clamp(Int(5), Int(10), Int(0)), I(0)},
      {"clamp(5, 0, 10)", Clamp(Int(5), Int(0), Int(10)), I(5)},
      {"clamp(-5, 0, 10)", Clamp(Int(-5), Int(0), Int(10)), I(0)},
      {"clamp(15, 0, 10.5)", Clamp(Int(15), Int(0), Float(10.5)), F(10.5)},
      // max(5, 0.5) is already a float; min of that and 10 stays float.
      {"clamp(5, 0.5, 10)", Clamp(Int(5), Float(0.5), Int(10)), F(5.0)},
      {"clamp(2.5, 0, 10)", Clamp(Float(2.5), Int(0), Int(10)), F(2.5)},
  };
  for (const Case& c : cases) ExpectSame(c);
}

// The answers are ints, so the result has to lie in [-2^63, 2^63): -2^63 passes as kMin, while
// 2^63 itself, the next double above the range, overflows, and so does NaN. Converting such a
// double to int64_t is undefined in C++, so the range matters before the cast. Halves round away
// from zero: 2.5 gives 3 and -2.5 gives -3.
TEST(Numeric, Rounding) {
  const Case cases[] = {
      {"floor(2.5)", Floor(Float(2.5)), I(2)},
      {"floor(-2.5)", Floor(Float(-2.5)), I(-3)},
      {"floor(7)", Floor(Int(7)), I(7)},
      {"floor(int min)", Floor(Int(kMin)), I(kMin)},
      {"floor(1e19)", Floor(Float(1e19)), Fail(Outcome::kOverflow)},
      {"floor(-1e19)", Floor(Float(-1e19)), Fail(Outcome::kOverflow)},
      {"floor(2^63)", Floor(Float(9223372036854775808.0)), Fail(Outcome::kOverflow)},
      {"floor(-2^63)", Floor(Float(-9223372036854775808.0)), I(kMin)},
      {"floor(NaN)", Floor(Float(std::nan(""))), Fail(Outcome::kOverflow)},
      {"round(2.5)", Round(Float(2.5)), I(3)},
      {"round(-2.5)", Round(Float(-2.5)), I(-3)},
      {"round(2.4999)", Round(Float(2.4999)), I(2)},
      {"round(-0.4)", Round(Float(-0.4)), I(0)},
      {"round(9)", Round(Int(9)), I(9)},
      {"ceil(-0.5)", Ceil(Float(-0.5)), I(0)},
      {"ceil(0.1)", Ceil(Float(0.1)), I(1)},
      {"ceil(9.2e18)", Ceil(Float(9.2e18)), I(9200000000000000000)},
      {"ceil(9.3e18)", Ceil(Float(9.3e18)), Fail(Outcome::kOverflow)},
  };
  for (const Case& c : cases) ExpectSame(c);
}

// A nonzero result takes the sign of the divisor, unlike the C++ % operator: -1 % 81 is -1, and
// adding 81 gives 80. kMin mod kMax leaves -1, which becomes kMax - 1. kMin % -1 is undefined in
// C++ because the quotient does not fit, yet the answer wanted is 0. A zero divisor of either kind
// or sign is divide_by_zero.
TEST(Numeric, FlooredModulo) {
  const Case cases[] = {
      {"mod(-1, 81)", Mod(Int(-1), Int(81)), I(80)},
      {"mod(7, -3)", Mod(Int(7), Int(-3)), I(-2)},
      {"mod(-7, -3)", Mod(Int(-7), Int(-3)), I(-1)},
      {"mod(7, 3)", Mod(Int(7), Int(3)), I(1)},
      {"mod(6, -3)", Mod(Int(6), Int(-3)), I(0)},
      {"mod(7, 0)", Mod(Int(7), Int(0)), Fail(Outcome::kDivideByZero)},
      {"mod(5, -1)", Mod(Int(5), Int(-1)), I(0)},
      {"mod(int min, -1)", Mod(Int(kMin), Int(-1)), I(0)},
      {"mod(int min, int max)", Mod(Int(kMin), Int(kMax)), I(kMax - 1)},
      {"mod(7.5, 0)", Mod(Float(7.5), Int(0)), Fail(Outcome::kDivideByZero)},
      {"mod(7, -0.0)", Mod(Int(7), Float(-0.0)), Fail(Outcome::kDivideByZero)},
      {"mod(-7.5, 2)", Mod(Float(-7.5), Int(2)), F(0.5)},
      {"mod(7.5, -2)", Mod(Float(7.5), Int(-2)), F(-0.5)},
      {"mod(7, 2.0)", Mod(Int(7), Float(2.0)), F(1.0)},
      {"mod(5, -1.0)", Mod(Int(5), Float(-1.0)), F(0.0)},
  };
  for (const Case& c : cases) ExpectSame(c);
}

// These answer floats even for int arguments, so pow(2, 10) is 1024.0 and not int 1024.
TEST(Numeric, FloatFunctions) {
  const Case cases[] = {
      {"sqrt(9)", Sqrt(Int(9)), F(3.0)},
      {"pow(2, 10)", Pow(Int(2), Int(10)), F(1024.0)},
      {"pow(2, -1)", Pow(Int(2), Int(-1)), F(0.5)},
      {"atan2(1, 0)", Atan2(Int(1), Int(0)), F(std::acos(0.0))},
      {"atan2(0, -1)", Atan2(Int(0), Int(-1)), F(3.141592653589793)},
      {"sin(0)", Sin(Int(0)), F(0.0)},
      {"cos(0)", Cos(Int(0)), F(1.0)},
      {"pi()", Pi(), F(3.141592653589793)},
  };
  for (const Case& c : cases) ExpectSame(c);
  // Not finite, but answered as computed: the evaluator refuses such a value when it pushes it.
  EXPECT_TRUE(std::isnan(Sqrt(Int(-1)).Value.F));
  // Kept out of the table because NaN is unequal to itself, so a row wanting NaN could not pass
  // ExpectSame.
  EXPECT_EQ(Sqrt(Int(-1)).Outcome, Outcome::kOK);
  EXPECT_TRUE(std::isinf(Pow(Int(0), Int(-1)).Value.F));
}

TEST(Call, DispatchesThePureBuiltins) {
  // The same few argument lists serve many builtins: -1 and 81 give 80 for mod and, the exponent
  // being odd, -1.0 for pow.
  const model::ExprValue two[] = {Int(-1), Int(81)};
  const model::ExprValue three[] = {Int(5), Int(10), Int(0)};
  const model::ExprValue one[] = {Float(-2.5)};
  // Despite its name this holds one value, int 0, for builtins of one argument; an empty list is
  // written {} in the rows.
  const model::ExprValue none[] = {Int(0)};
  const spatial::Shape grid{};
  // The refusals at the end share one outcome, kUnsupported, whether the number is no pure
  // builtin, is no builtin at all, or comes with too few values.
  const Case cases[] = {
      {"mod", Call(kExprFuncMod, two, grid), I(80)},
      {"min", Call(kExprFuncMin, two, grid), I(-1)},
      {"max", Call(kExprFuncMax, two, grid), I(81)},
      {"pow", Call(kExprFuncPow, two, grid), F(-1.0)},
      {"atan2", Call(kExprFuncAtan2, two, grid), F(std::atan2(-1.0, 81.0))},
      {"clamp", Call(kExprFuncClamp, three, grid), I(0)},
      {"abs", Call(kExprFuncAbs, one, grid), F(2.5)},
      {"floor", Call(kExprFuncFloor, one, grid), I(-3)},
      {"round", Call(kExprFuncRound, one, grid), I(-3)},
      {"ceil", Call(kExprFuncCeil, one, grid), I(-2)},
      {"sign", Call(kExprFuncSign, one, grid), I(-1)},
      {"not", Call(kExprFuncNot, one, grid), I(0)},
      {"sin", Call(kExprFuncSin, none, grid), F(0.0)},
      {"cos", Call(kExprFuncCos, none, grid), F(1.0)},
      {"sqrt", Call(kExprFuncSqrt, none, grid), F(0.0)},
      {"pi", Call(kExprFuncPi, {}, grid), F(3.141592653589793)},
      // Not pure, or no builtin at all.
      {"cell_value", Call(kExprFuncCellValue, two, grid), Fail(Outcome::kUnsupported)},
      {"if", Call(kExprFuncIf, three, grid), Fail(Outcome::kUnsupported)},
      {"and", Call(kExprFuncAnd, two, grid), Fail(Outcome::kUnsupported)},
      {"marker", Call(kExprFuncMarker, none, grid), Fail(Outcome::kUnsupported)},
      {"random", Call(kExprFuncRandom, {}, grid), Fail(Outcome::kUnsupported)},
      {"fn 0", Call(0, two, grid), Fail(Outcome::kUnsupported)},
      {"fn 46", Call(46, two, grid), Fail(Outcome::kUnsupported)},
      // Too few values for the builtin.
      {"min of one", Call(kExprFuncMin, one, grid), Fail(Outcome::kUnsupported)},
      {"abs of none", Call(kExprFuncAbs, {}, grid), Fail(Outcome::kUnsupported)},
  };
  for (const Case& c : cases) ExpectSame(c);
}

}  // namespace
}  // namespace ot::calc
