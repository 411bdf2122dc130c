// Random values of update actions (float fields only).
//
//   ValueDistribution d{.Kind = ValueDistKind::kUniform, .Min = 2, .Max = 5};
//   ot::random::Pcg rng(2026, 0);
//   OT_ASSIGN_OR_RETURN(double v, d.Sample(rng));   // one uniform draw, in [2, 5)
//
// Sampling takes exactly the draws listed below, in order, so a run repeats from its seed.
// It allocates nothing except on the internal-fault path.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/error.h"
#include "base/random/random.h"

namespace ot::model {

enum class ValueDistKind : int32_t { kNormal = 0, kUniform = 1, kExponential = 2 };

// "normal", "uniform", "exponential"; "unknown" for any other value.
std::string_view String(ValueDistKind kind);

struct ValueDistribution {
  ValueDistKind Kind = ValueDistKind::kNormal;
  double Mean = 0;  // normal
  double Std = 0;   // normal
  double Min = 0;   // uniform
  double Max = 0;   // uniform
  double Rate = 0;  // exponential

  // normal: one standard normal z, fma(z, Std, Mean). uniform: one uniform float u,
  // fma(u, Max - Min, Min). exponential: one standard exponential e, e / Rate. A kind outside
  // the set is an internal fault (the loader rejects it) and draws nothing.
  Result<double> Sample(random::Pcg& rng) const;
};

}  // namespace ot::model
