#include "core/engine/reference/arming.h"

#include <optional>
#include <variant>

#include "core/engine/reference/environment.h"
#include "core/engine/reference/expressions.h"
#include "core/engine/reference/faults.h"

namespace ot::reference {

int64_t WakeAfter(int64_t turn, int64_t wait) {
  if (wait == model::kNeverWake || turn > model::kNeverWake - wait) return model::kNeverWake;
  return turn + wait;
}

namespace {

// One parameter of a computed dwell and the constant that stands for it: a literal is both; an
// expression gives its answer, or its fallback when it gives none, and the fallback constant.
struct Param {
  model::PayloadValue Value{};
  model::PayloadValue Constant{};
};

Param ParamOf(const std::optional<model::DwellParam>& p, const model::StateMachine& m, const Entity& e, int64_t turn,
              random::Pcg& rng, const Envelope* msg, model::ValueTypeEnum wanted) {
  const void* site = &p;
  if (!p) return {};
  if (const auto* lit = std::get_if<model::Literal>(&*p)) return {lit->V, lit->V};
  const auto& orElse = std::get<model::ExprOrElse>(*p);
  const int64_t age = turn - e.EntryTurn > 0 ? turn - e.EntryTurn : 0;
  const ExprAnswer a = Evaluate(*orElse.Program, m, e, age, turn, &rng, msg, wanted);
  if (a.Outcome != calc::Outcome::kOK) {
    RecordFault(&m, eval::Surface::kDwell, site, a.Outcome);
    return {orElse.Fallback, orElse.Fallback};
  }
  return {a.Value, orElse.Fallback};
}

}  // namespace

int64_t Wait(const model::Dwell& dwell, const model::StateMachine& m, const Entity& e, int64_t turn, random::Pcg& rng,
             const Envelope* msg) {
  const auto* computed = std::get_if<model::ComputedDwell>(&dwell);
  if (computed == nullptr) return model::StaticOf(dwell).Sample(rng);
  const ReadingFrame reading(computed->Reads.Other);
  constexpr model::ValueTypeEnum kInt = model::ValueTypeEnum::kInt;
  constexpr model::ValueTypeEnum kFloat = model::ValueTypeEnum::kFloat;
  // The parameters are worked out in their order: value, min, max, mean, std.
  const Param value = ParamOf(computed->Value, m, e, turn, rng, msg, kInt);
  const Param min = ParamOf(computed->Min, m, e, turn, rng, msg, kInt);
  const Param max = ParamOf(computed->Max, m, e, turn, rng, msg, kInt);
  const Param mean = ParamOf(computed->Mean, m, e, turn, rng, msg, kFloat);
  const Param stddev = ParamOf(computed->Std, m, e, turn, rng, msg, kFloat);
  const model::DwellSpec spec{.Kind = computed->Kind,
                              .Value = value.Value.I,
                              .Min = min.Value.I,
                              .Max = max.Value.I,
                              .Mean = mean.Value.F,
                              .Std = stddev.Value.F};
  // A computed maximum caps the wait only where its constant does. Each parameter the cap or
  // the distribution's bounds moved is a fault of its own, in parameter order.
  const auto [held, moved] = spec.Clamped(max.Constant.I);
  if (moved) {
    if (held.Value != spec.Value) RecordFault(&m, eval::Surface::kDwell, &computed->Value, calc::Outcome::kClamped);
    if (held.Min != spec.Min) RecordFault(&m, eval::Surface::kDwell, &computed->Min, calc::Outcome::kClamped);
    if (held.Max != spec.Max) RecordFault(&m, eval::Surface::kDwell, &computed->Max, calc::Outcome::kClamped);
    if (!(held.Mean == spec.Mean)) RecordFault(&m, eval::Surface::kDwell, &computed->Mean, calc::Outcome::kClamped);
    if (!(held.Std == spec.Std)) RecordFault(&m, eval::Surface::kDwell, &computed->Std, calc::Outcome::kClamped);
  }
  return held.Sample(rng);
}

void SetWake(Entity& e, Handle h, int64_t wake, const Clock& clock) {
  // An entity already waking at that turn is queued for it once.
  const bool queued = e.NextWake == wake;
  e.NextWake = wake;
  if (clock.Wakes != nullptr && wake != model::kNeverWake && !queued) clock.Wakes->Push({.Entity = h, .When = wake});
}

bool ArmDwell(const model::StateMachine& m, const model::State& state, Entity& e, Handle h, int64_t turn,
              random::Pcg& rng, const Clock& clock) {
  if (!clock.WakeGated || !state.Dwell) return false;
  SetWake(e, h, WakeAfter(turn, Wait(*state.Dwell, m, e, turn, rng, nullptr)), clock);
  return true;
}

void FinishStepArming(const model::StateMachine& m, const model::State& state, Entity& e, Handle h, int64_t turn,
                      random::Pcg& rng, const Clock& clock, bool selfArmed) {
  if (e.Passive) return;
  const bool armed = selfArmed || ArmDwell(m, state, e, h, turn, rng, clock);
  if (!armed && clock.Wakes != nullptr) SetWake(e, h, turn + 1, clock);
}

}  // namespace ot::reference
