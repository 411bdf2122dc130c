/*
 * Runs one pure builtin by number: the table row decides whether the call is allowed, then a
 * switch hands the arguments to the function that computes it. Refusals come back as an answer
 * with value 0 and the unsupported outcome, so a caller has to look at the outcome to tell them
 * from a real 0.
 */
#include "core/engine/calc/call.h"

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/geometry.h"
#include "core/engine/calc/numeric.h"

namespace ot::calc {

Answer Call(model::ExprFunc fn, std::span<const model::ExprValue> args, const spatial::Shape& shape) {
  const Answer unsupported{.Value = Int(0), .Outcome = Outcome::kUnsupported};
  const Builtin& builtin = BuiltinAt(fn);
  // An unknown number yields a row with an empty name, so one lookup covers both bad numbers and
  // builtins answered elsewhere.
  if (builtin.Name.empty() || builtin.By != AnsweredBy::kByCall) return unsupported;
  // The cases below index args without a check, so this test must come first. Surplus values are
  // ignored: abs given three reads only args[0].
  if (args.size() < static_cast<size_t>(builtin.ParamCount())) return unsupported;
  switch (fn) {
    case kExprFuncAbs:
      return Abs(args[0]);
    case kExprFuncMin:
      return Min(args[0], args[1]);
    case kExprFuncMax:
      return Max(args[0], args[1]);
    case kExprFuncFloor:
      return Floor(args[0]);
    case kExprFuncClamp:
      return Clamp(args[0], args[1], args[2]);
    case kExprFuncSin:
      return Sin(args[0]);
    case kExprFuncCos:
      return Cos(args[0]);
    case kExprFuncSign:
      return Sign(args[0]);
    case kExprFuncManhattan:
      return Manhattan(args[0], args[1], shape);
    case kExprFuncChebyshev:
      return Chebyshev(args[0], args[1], shape);
    case kExprFuncEuclidean:
      return Euclidean(args[0], args[1], shape);
    case kExprFuncDirection:
      return Direction(args[0], args[1], shape);
    case kExprFuncLocatedAt:
      return LocatedAt(args[0], args[1]);
    case kExprFuncRowOf:
      return RowOf(args[0]);
    case kExprFuncColOf:
      return ColOf(args[0]);
    case kExprFuncNot:
      return Not(args[0]);
    case kExprFuncMod:
      return Mod(args[0], args[1]);
    case kExprFuncRound:
      return Round(args[0]);
    case kExprFuncCeil:
      return Ceil(args[0]);
    case kExprFuncSqrt:
      return Sqrt(args[0]);
    case kExprFuncPow:
      return Pow(args[0], args[1]);
    case kExprFuncAtan2:
      return Atan2(args[0], args[1]);
    case kExprFuncPi:
      return Pi();
    default:
      // ExprFunc is a plain number, not a closed enum: every other number is refused.
      return unsupported;
  }
}

}  // namespace ot::calc
