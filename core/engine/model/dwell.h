// Dwells: how many turns an entity waits before it is stepped again.
//
//   Dwell d = StaticDwell{.Kind = DwellKind::kUniform, .Min = 2, .Max = 5};
//   DwellSpec spec = StaticOf(d);
//   auto [held, changed] = spec.Clamped(/*staticMax=*/5);   // computed dwells only
//   ot::random::Pcg rng(2026, 0);
//   int64_t wait = held.Sample(rng);                          // 2..5, one bounded draw
//   int64_t wake = WakeAfter(turn, wait);                     // kNeverWake for forever
//
// Which fields each kind uses:
//   fixed        Value                     no draw
//   uniform      Min, Max                  one bounded integer
//   normal       Mean, Std, Min, Max       one standard normal (Max 0: no upper bound)
//   exponential  Mean, Max                 one standard exponential (Max 0: no upper bound)
//   forever      none                      no draw
// Sampling allocates nothing.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "base/random/random.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/value.h"

namespace ot::model {

enum class DwellKind : int32_t { kFixed = 0, kUniform = 1, kNormal = 2, kExponential = 3, kForever = 4 };

// "fixed", "uniform", "normal", "exponential", "forever"; "unknown" for any other value.
std::string_view String(DwellKind kind);

// The turn that never comes: the wait of a forever dwell and the wake turn after it.
inline constexpr int64_t kNeverWake = std::numeric_limits<int64_t>::max();

// The static form of a dwell.
struct DwellSpec {
  DwellKind Kind = DwellKind::kFixed;
  int64_t Value = 0;
  int64_t Min = 0;
  int64_t Max = 0;
  double Mean = 0;
  double Std = 0;

  // This dwell held within range, and whether any field changed. Integers are held within 1 and
  // 2^40, floats within 0 and 2^40 (a NaN stays NaN and counts as changed):
  //   fixed        Value held
  //   uniform      Min held; Max held, then raised to Min
  //   normal       Mean, Std, Min held; Max held and raised to Min when staticMax > 0, else 0
  //   exponential  Mean held; Max held when staticMax > 0, else 0
  //   forever      unchanged
  // `staticMax` is the max parameter's constant (StaticOf), 0 when no max was given.
  std::pair<DwellSpec, bool> Clamped(int64_t staticMax) const;

  // The turns to wait:
  //   fixed        Value
  //   uniform      Min + a bounded integer below Max - Min + 1 (Max >= Min required)
  //   normal       round(fma(z, Std, Mean)), halves away from zero; raised to Min; capped at
  //                Max when Max > 0
  //   exponential  ceil(e * Mean), 1 when that is 0 or less; capped at Max when Max > 0
  //   forever      kNeverWake
  //   other kinds  1
  // Float-to-integer conversions saturate, and a NaN converts to 0.
  int64_t Sample(random::Pcg& rng) const;
};

// A dwell fixed when the scenario was compiled.
struct StaticDwell {
  DwellKind Kind = DwellKind::kFixed;
  int64_t Value = 0;
  int64_t Min = 0;
  int64_t Max = 0;
  double Mean = 0;
  double Std = 0;
};

// One parameter of a computed dwell: a constant, or an expression with its fallback.
using DwellParam = std::variant<Literal, ExprOrElse>;

// A dwell whose parameters are worked out per entity; nullopt for a parameter not given.
struct ComputedDwell {
  DwellKind Kind = DwellKind::kFixed;
  std::optional<DwellParam> Value{};
  std::optional<DwellParam> Min{};
  std::optional<DwellParam> Max{};
  std::optional<DwellParam> Mean{};
  std::optional<DwellParam> Std{};
  model::Reads Reads{};  // the frames its expressions read
};

using Dwell = std::variant<StaticDwell, ComputedDwell>;

// The DwellSpec a dwell gives when every parameter is taken as its constant: a StaticDwell's
// fields; for a ComputedDwell the integer member (Value, Min, Max) or float member (Mean,
// Std) of a literal's value or an expression's fallback, 0 for a parameter not given.
DwellSpec StaticOf(const Dwell& dwell);
// As above; a null dwell (none) gives all zeros.
DwellSpec StaticOf(const Dwell* dwell);

// turn + wait, or kNeverWake when wait is kNeverWake or the sum would pass it. Inline: every
// arming step works it out.
inline int64_t WakeAfter(int64_t turn, int64_t wait) {
  int64_t wake = 0;
  if (wait == kNeverWake || __builtin_add_overflow(turn, wait, &wake)) return kNeverWake;
  return wake;
}

}  // namespace ot::model
