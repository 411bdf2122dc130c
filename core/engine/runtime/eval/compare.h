// The comparisons of run-time conditions: a value read from an entity against a threshold.
//
//   EvaluateFloat(model::Operator::kIs, 0.1 + 0.2, 0.3);        // true: 1e-9 absolute tolerance
//   EvaluateFloat(model::Operator::kAtLeast, INFINITY, 0);       // false: no operator passes a NaN or infinity
//   EvaluateDimension(model::Operator::kAtLeast, 2, 1);          // false: dimensions only take is and is_not
//
// An operator outside is, is_not, atLeast and atMost never passes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/engine/model/index.h"
#include "core/engine/model/operator.h"

namespace ot::eval {

// The absolute tolerance of float comparisons.
inline constexpr double kFloatTolerance = 1e-9;

// Inline: every int condition of every step ends here.
inline bool EvaluateInt(model::Operator op, int64_t value, int64_t threshold) {
  switch (op) {
    case model::Operator::kIs:
      return value == threshold;
    case model::Operator::kIsNot:
      return value != threshold;
    case model::Operator::kAtLeast:
      return value >= threshold;
    case model::Operator::kAtMost:
      return value <= threshold;
  }
  return false;
}

// Inline, as EvaluateInt: the draw of every random() condition ends here.
inline bool EvaluateFloat(model::Operator op, double value, double threshold) {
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
bool EvaluateDimension(model::Operator op, model::DimensionIdx value, model::DimensionIdx threshold);

}  // namespace ot::eval
