// The pure numeric builtins, on expression-stack values.
//
//   Min(Int(2), Float(3.0));       // {float 2.0, ok}: an int and a float compare as floats
//   Mod(Int(-1), Int(81));         // {int 80, ok}: floored, the sign of the divisor
//   Floor(Float(1e19));            // {int 0, overflow}
//   Sqrt(Float(-1));               // {float NaN, ok}: the evaluator refuses it when pushed
//
// Each value is an int or a float as its own Float flag says; "as float" converts an int as a
// 64-bit float conversion does. A failure answers the zero value (int 0) with its outcome.
// Results that are not finite (sqrt of a negative, pow overflowing) are answered as computed:
// the evaluator turns them into non_finite when it pushes them. Pure and thread-safe.
#pragma once

#include <cstdint>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/value.h"

namespace ot::calc {

// An int value, and a float value.
model::ExprValue Int(int64_t v);
model::ExprValue Float(double v);

// A float's absolute value; an int's negation when negative (the smallest 64-bit int:
// overflow).
Answer Abs(model::ExprValue x);
// Two ints give an int, otherwise a float of both as floats. Min answers a on a strict win
// (a < b), else b; Max answers b when a < b, else a.
Answer Min(model::ExprValue a, model::ExprValue b);
Answer Max(model::ExprValue a, model::ExprValue b);
// Min(Max(x, lo), hi), each step promoting on its own; with lo > hi the answer is hi.
Answer Clamp(model::ExprValue x, model::ExprValue lo, model::ExprValue hi);
// An int stays the same int. A float is rounded down, to nearest (halves away from zero) or
// up, then converted to an int; a rounded value outside [-2^63, 2^63) is overflow.
Answer Floor(model::ExprValue x);
Answer Round(model::ExprValue x);
Answer Ceil(model::ExprValue x);
// Of the argument as float, in radians; float.
Answer Sin(model::ExprValue x);
Answer Cos(model::ExprValue x);
// Of the argument as float: 1 when positive, -1 when negative, else 0; int.
Answer Sign(model::ExprValue x);
// 1 when x is zero (int 0, or float 0 of either sign), else 0; int.
Answer Not(model::ExprValue x);
// Floored modulo. Two ints: b = 0 is divide_by_zero, b = -1 gives 0, else the truncated
// remainder, plus b when it is non-zero and its sign differs from b's; int. Otherwise the
// same on floats (fmod), b = 0 of either sign being divide_by_zero; float.
Answer Mod(model::ExprValue a, model::ExprValue b);
// The int case of Mod for a b that is not 0; the evaluators' lowered forms call it directly.
inline int64_t FlooredIntMod(int64_t a, int64_t b) {
  if (b == -1) return 0;  // also keeps INT64_MIN % -1 from trapping
  int64_t r = a % b;
  if (r != 0 && (r < 0) != (b < 0)) r += b;
  return r;
}
// The IEEE functions on the arguments as floats; float.
Answer Sqrt(model::ExprValue x);
Answer Pow(model::ExprValue x, model::ExprValue y);
Answer Atan2(model::ExprValue y, model::ExprValue x);
// 3.141592653589793; float.
Answer Pi();

}  // namespace ot::calc
