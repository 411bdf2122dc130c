#include "core/engine/runtime/eval/compare.h"

#include <cmath>
#include <limits>

namespace ot::eval {

bool EvaluateFloat(model::Operator op, double value, double threshold) {
  // Every comparison with a NaN is false; the explicit bounds keep the infinities out of the
  // operators whose tolerance test alone would let them through.
  constexpr double kMax = std::numeric_limits<double>::max();
  switch (op) {
    case model::Operator::kIs:
      return std::fabs(value - threshold) < kFloatTolerance;
    case model::Operator::kIsNot:
      return std::fabs(value - threshold) >= kFloatTolerance && std::fabs(value) <= kMax;
    case model::Operator::kAtLeast:
      return value >= threshold - kFloatTolerance && value <= kMax;
    case model::Operator::kAtMost:
      return value <= threshold + kFloatTolerance && value >= -kMax;
  }
  return false;
}

bool EvaluateDimension(model::Operator op, model::DimensionIdx value, model::DimensionIdx threshold) {
  // Dimensions compare only for equality, as ints do.
  switch (op) {
    case model::Operator::kIs:
    case model::Operator::kIsNot:
      return EvaluateInt(op, value, threshold);
    case model::Operator::kAtLeast:
    case model::Operator::kAtMost:
      return false;
  }
  return false;
}

}  // namespace ot::eval
