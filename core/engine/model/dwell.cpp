/*
 * Turns a dwell into a number of turns to wait. StaticOf flattens either form of dwell into a
 * plain spec, Clamped returns a copy held within range, and Sample draws from the spec it is
 * called on. Sample does not clamp, so a spec with parameters out of range has to pass through
 * Clamped first.
 */
#include "core/engine/model/dwell.h"

#include <cmath>

namespace ot::model {
namespace {

constexpr int64_t kLimit = int64_t{1} << 40;
constexpr double kFloatLimit = static_cast<double>(kLimit);

// `changed` is only ever set, never cleared, so one flag can gather the result of several holds in
// a row.
void HoldInt(int64_t& v, bool& changed) {
  const int64_t held = v <= 0 ? 1 : (v > kLimit ? kLimit : v);
  if (held != v) {
    v = held;
    changed = true;
  }
}

void HoldFloat(double& v, bool& changed) {
  if (std::isnan(v)) {
    changed = true;
    return;
  }
  const double held = v < 0 ? 0 : (v > kFloatLimit ? kFloatLimit : v);
  if (held != v) {
    v = held;
    changed = true;
  }
}

void Zero(int64_t& v, bool& changed) {
  if (v != 0) {
    v = 0;
    changed = true;
  }
}

void RaiseTo(int64_t& v, int64_t floor, bool& changed) {
  if (v < floor) {
    v = floor;
    changed = true;
  }
}

// A float converted to an integer, saturating at the int64 range; NaN gives 0.
int64_t SaturatingInt(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is the first double above the int64 range, hence >= here. -2^63 itself fits, hence the
  // strict < below. Casting a value outside the range would be undefined.
  if (v >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (v < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Evaluates nothing: an expression contributes its fallback.
int64_t IntOf(const std::optional<DwellParam>& param) {
  if (!param) return 0;
  if (const auto* lit = std::get_if<Literal>(&*param)) return lit->V.I;
  return std::get<ExprOrElse>(*param).Fallback.I;
}

double FloatOf(const std::optional<DwellParam>& param) {
  if (!param) return 0;
  if (const auto* lit = std::get_if<Literal>(&*param)) return lit->V.F;
  return std::get<ExprOrElse>(*param).Fallback.F;
}

}  // namespace

std::string_view String(DwellKind kind) {
  switch (kind) {
    case DwellKind::kFixed:
      return "fixed";
    case DwellKind::kUniform:
      return "uniform";
    case DwellKind::kNormal:
      return "normal";
    case DwellKind::kExponential:
      return "exponential";
    case DwellKind::kForever:
      return "forever";
  }
  return "unknown";
}

std::pair<DwellSpec, bool> DwellSpec::Clamped(int64_t staticMax) const {
  DwellSpec s = *this;
  bool changed = false;
  switch (s.Kind) {
    case DwellKind::kFixed:
      HoldInt(s.Value, changed);
      break;
    case DwellKind::kUniform:
      HoldInt(s.Min, changed);
      HoldInt(s.Max, changed);
      // Must follow both holds. Min 5 with Max 2 becomes 5 to 5, a span of 1.
      RaiseTo(s.Max, s.Min, changed);
      break;
    case DwellKind::kNormal:
      HoldFloat(s.Mean, changed);
      HoldFloat(s.Std, changed);
      HoldInt(s.Min, changed);
      // The declared max decides, not this spec's own Max: a max that was given but worked out to
      // 0 is held to 1, since Sample would read 0 as no upper bound.
      if (staticMax > 0) {
        HoldInt(s.Max, changed);
        RaiseTo(s.Max, s.Min, changed);
      } else {
        Zero(s.Max, changed);
      }
      break;
    case DwellKind::kExponential:
      HoldFloat(s.Mean, changed);
      if (staticMax > 0) {
        HoldInt(s.Max, changed);
      } else {
        Zero(s.Max, changed);
      }
      break;
    case DwellKind::kForever:
      break;
  }
  return {s, changed};
}

int64_t DwellSpec::Sample(random::Pcg& rng) const {
  switch (Kind) {
    case DwellKind::kFixed:
      return Value;
    case DwellKind::kUniform: {
      // Unsigned arithmetic: the span of a clamped dwell always fits, and an invalid one must
      // reach Int64n's bound check rather than overflow here.
      const auto span = static_cast<int64_t>(static_cast<uint64_t>(Max) - static_cast<uint64_t>(Min) + 1);
      // Min 2 and Max 5 give a span of 4, so the draw is 0 to 3 and the wait 2 to 5.
      return Min + random::Int64n(rng, span);
    }
    case DwellKind::kNormal: {
      int64_t wait = SaturatingInt(std::round(std::fma(random::NormFloat64(rng), Std, Mean)));
      if (wait < Min) wait = Min;
      // Applied after Min, so Max wins if the two conflict.
      if (Max > 0 && wait > Max) wait = Max;
      return wait;
    }
    case DwellKind::kExponential: {
      int64_t wait = SaturatingInt(std::ceil(random::ExpFloat64(rng) * Mean));
      // A Mean of 0 or NaN ends up here as 0, and the entity still waits one turn.
      if (wait <= 0) wait = 1;
      if (Max > 0 && wait > Max) wait = Max;
      return wait;
    }
    case DwellKind::kForever:
      return kNeverWake;
  }
  return 1;
}

DwellSpec StaticOf(const Dwell& dwell) {
  if (const auto* s = std::get_if<StaticDwell>(&dwell)) {
    // Filled by position, so the order must follow DwellSpec's fields; swapping two of the same
    // type would still compile.
    return DwellSpec{s->Kind, s->Value, s->Min, s->Max, s->Mean, s->Std};
  }
  const auto& c = std::get<ComputedDwell>(dwell);
  return DwellSpec{c.Kind, IntOf(c.Value), IntOf(c.Min), IntOf(c.Max), FloatOf(c.Mean), FloatOf(c.Std)};
}

DwellSpec StaticOf(const Dwell* dwell) {
  if (dwell == nullptr) return DwellSpec{};
  return StaticOf(*dwell);
}

}  // namespace ot::model
