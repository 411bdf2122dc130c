/*
 * Computes the numeric builtins on values that carry their own int or float flag. Functions that
 * can keep ints test the flags first, and the others convert through AsFloat. Results leave
 * through Ok or Failed, with ToInt choosing between them for rounded floats.
 */
#include "core/engine/calc/numeric.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace ot::calc {
namespace {

Answer Ok(model::ExprValue v) { return Answer{.Value = v, .Outcome = Outcome::kOK}; }
Answer Failed(Outcome outcome) { return Answer{.Value = Int(0), .Outcome = outcome}; }

// A rounded float as an int, or overflow outside [-2^63, 2^63) (NaN included).
Answer ToInt(double rounded) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Both comparisons are false for NaN, so negating the range test refuses it too; the cast below
  // would be undefined for it.
  if (!(rounded >= -kLimit && rounded < kLimit)) return Failed(Outcome::kOverflow);
  return Ok(Int(static_cast<int64_t>(rounded)));
}

}  // namespace

model::ExprValue Int(int64_t v) { return model::ExprValue{.Float = false, .I = v}; }
model::ExprValue Float(double v) { return model::ExprValue{.Float = true, .F = v}; }

Answer Abs(model::ExprValue x) {
  if (x.Float) return Ok(Float(std::fabs(x.F)));
  // The smallest int has no positive counterpart, so negating it would overflow.
  if (x.I == std::numeric_limits<int64_t>::min()) return Failed(Outcome::kOverflow);
  return Ok(Int(x.I < 0 ? -x.I : x.I));
}

Answer Min(model::ExprValue a, model::ExprValue b) {
  if (!a.Float && !b.Float) return Ok(a.I < b.I ? a : b);
  const double fa = a.AsFloat();
  const double fb = b.AsFloat();
  // With a NaN the comparison is false and b is answered: Min(NaN, 1) is 1, but Min(1, NaN) is
  // NaN.
  return Ok(Float(fa < fb ? fa : fb));
}

Answer Max(model::ExprValue a, model::ExprValue b) {
  if (!a.Float && !b.Float) return Ok(a.I < b.I ? b : a);
  const double fa = a.AsFloat();
  const double fb = b.AsFloat();
  return Ok(Float(fa < fb ? fb : fa));
}

// The outcome of Max can be ignored because it is kOK on every path. Clamp(Int(5), Int(0),
// Float(3.0)) goes from int 5 to float 3.0.
Answer Clamp(model::ExprValue x, model::ExprValue lo, model::ExprValue hi) { return Min(Max(x, lo).Value, hi); }

Answer Floor(model::ExprValue x) { return x.Float ? ToInt(std::floor(x.F)) : Ok(x); }
Answer Round(model::ExprValue x) { return x.Float ? ToInt(std::round(x.F)) : Ok(x); }
Answer Ceil(model::ExprValue x) { return x.Float ? ToInt(std::ceil(x.F)) : Ok(x); }

Answer Sin(model::ExprValue x) { return Ok(Float(std::sin(x.AsFloat()))); }
Answer Cos(model::ExprValue x) { return Ok(Float(std::cos(x.AsFloat()))); }

Answer Sign(model::ExprValue x) {
  const double f = x.AsFloat();
  if (f > 0) return Ok(Int(1));
  if (f < 0) return Ok(Int(-1));
  // Reached by zero of either sign and by NaN, which fails both comparisons.
  return Ok(Int(0));
}

Answer Not(model::ExprValue x) { return Ok(Int(x.NonZero() ? 0 : 1)); }

Answer Mod(model::ExprValue a, model::ExprValue b) {
  if (!a.Float && !b.Float) {
    if (b.I == 0) return Failed(Outcome::kDivideByZero);
    return Ok(Int(FlooredIntMod(a.I, b.I)));
  }
  const double fa = a.AsFloat();
  const double fb = b.AsFloat();
  if (fb == 0) return Failed(Outcome::kDivideByZero);
  double r = std::fmod(fa, fb);
  // fmod takes the sign of the dividend, so a remainder of the other sign is shifted by one
  // divisor: 5.5 mod -2 gives 1.5, then -0.5.
  if (r != 0 && (r < 0) != (fb < 0)) r += fb;
  return Ok(Float(r));
}

Answer Sqrt(model::ExprValue x) { return Ok(Float(std::sqrt(x.AsFloat()))); }
Answer Pow(model::ExprValue x, model::ExprValue y) { return Ok(Float(std::pow(x.AsFloat(), y.AsFloat()))); }
Answer Atan2(model::ExprValue y, model::ExprValue x) { return Ok(Float(std::atan2(y.AsFloat(), x.AsFloat()))); }

Answer Pi() { return Ok(Float(std::numbers::pi)); }

}  // namespace ot::calc
