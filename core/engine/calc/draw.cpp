/*
 * Turns words of the random stream into answers for the random builtins; refused calls return
 * before touching the stream.
 */
#include "core/engine/calc/draw.h"

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/numeric.h"

namespace ot::calc {

Answer Random(ot::random::Pcg& rng) { return Answer{.Value = Float(ot::random::Float64(rng))}; }

Answer RandomInt(ot::random::Pcg& rng, int64_t n) {
  if (n <= 0) return Answer{.Value = Int(0), .Outcome = Outcome::kNoValue};
  return Answer{.Value = Int(ot::random::Int64n(rng, n))};
}

Answer Draw(ot::random::Pcg* rng, model::ExprFunc fn, model::ExprValue arg) {
  // Tested before the function number, so without a stream even an unknown function gives
  // no_value, not unsupported.
  if (rng == nullptr) return Answer{.Value = Int(0), .Outcome = Outcome::kNoValue};
  if (fn == kExprFuncRandom) return Random(*rng);
  if (fn == kExprFuncRandomInt) return RandomInt(*rng, arg.I);
  return Answer{.Value = Int(0), .Outcome = Outcome::kUnsupported};
}

}  // namespace ot::calc
