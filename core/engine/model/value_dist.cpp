/*
 * Turns the generator's raw draws into one value of the configured distribution. Kind picks the
 * single draw, and that distribution's own parameters then scale or shift it.
 */
#include "core/engine/model/value_dist.h"

#include <cmath>

#include "base/printfmt/printfmt.h"

namespace ot::model {

std::string_view String(ValueDistKind kind) {
  switch (kind) {
    case ValueDistKind::kNormal:
      return "normal";
    case ValueDistKind::kUniform:
      return "uniform";
    case ValueDistKind::kExponential:
      return "exponential";
  }
  return "unknown";
}

Result<double> ValueDistribution::Sample(random::Pcg& rng) const {
  switch (Kind) {
    case ValueDistKind::kNormal:
      return std::fma(random::NormFloat64(rng), Std, Mean);
    case ValueDistKind::kUniform:
      // With Min 2 and Max 5, a draw of 0.5 gives 0.5 * 3 + 2 = 3.5, rounded once because fma does
      // both steps together.
      return std::fma(random::Float64(rng), Max - Min, Min);
    case ValueDistKind::kExponential:
      return random::ExpFloat64(rng) / Rate;
  }
  return Fail(printfmt::Errorf("ValueDistribution.Sample: unhandled kind %d (%s); the loader should have rejected it",
                            static_cast<int>(Kind), String(Kind)));
}

}  // namespace ot::model
