#include "core/engine/runtime/step/step.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "base/random/uniform.h"
#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/runtime/eval/select.h"
#include "core/engine/runtime/step/step_quiet.h"
#include "core/engine/telemetry/entity_entries.h"
#include "core/engine/telemetry/entries.h"

// The entity step and wake arming. The order of random draws is part of a run's
// reproducibility: the conditions of every event (in event order), then the selector's roll,
// then the actions (whose dwells and draws come in action order), then the dwell that arms the
// next wake.

namespace ot::runtime {
namespace {

// A requested event's row: 1 at its column, 0 elsewhere. Rows of up to 4 columns stay on the
// stack.
class ForcedRow {
 public:
  ForcedRow(size_t len, size_t column) {
    std::span<double> w = len <= small_.size() ? std::span<double>(small_.data(), len) : large(len);
    std::fill(w.begin(), w.end(), 0.0);
    if (column < len) w[column] = 1;
    row_ = w;
  }
  ForcedRow(const ForcedRow&) = delete;  // row_ may point into small_
  ForcedRow& operator=(const ForcedRow&) = delete;
  std::span<const double> Row() const { return row_; }

 private:
  std::span<double> large(size_t len) {
    large_.assign(len, 0.0);
    return large_;
  }
  std::array<double, 4> small_{};
  std::vector<double> large_{};
  std::span<double> row_{};
};

std::string policyContext(const store::ArchetypeView& view, const model::State& state) {
  return printfmt::Sprintf("machine %q, state %q", view.GetMachine().Name, state.Name);
}

// The policy in force for the entity, or null when the state's own matrix applies.
const model::AgeMatrix* policyMatrix(store::Frames frames, const model::State& state, const store::ArchetypeView& view,
                                     const model::Config& cfg) {
  if (!state.Policy) return nullptr;
  const model::PolicyBinding& binding = *state.Policy;
  if (binding.TableIdx < 0 || static_cast<size_t>(binding.TableIdx) >= cfg.PolicyTables.size()) {
    std::fprintf(stderr, "BUG: step: state %s is bound to policy table %lld, which the config does not have\n",
                 state.Name.c_str(), static_cast<long long>(binding.TableIdx));
    std::abort();
  }
  const model::PolicyTable& table = cfg.PolicyTables[static_cast<size_t>(binding.TableIdx)];
  const int64_t read = frames.Reader(binding.Reads).Own().Int(view, binding.FieldIdx);
  const int64_t count = static_cast<int64_t>(table.Policies.size());
  if (count == 0) {
    log::Default().Warn("policy table has no policies; falling back to state probabilities",
                        {{"context", policyContext(view, state)}, {"policy_table", table.Name}});
    return nullptr;
  }
  int64_t idx = read;
  if (idx < 0 || idx >= count) {
    idx = idx < 0 ? 0 : count - 1;
    log::Default().Warn(
        "policy index out of range; clamped to keep it valid (a write drove the policy-bound taxonomy field off its "
        "value range)",
        {{"context", policyContext(view, state)},
         {"policy_table", table.Name},
         {"value_idx", read},
         {"value_count", count},
         {"clamped_to", idx}});
  }
  return &table.Policies[static_cast<size_t>(idx)];
}

// A decision-log row's common part.
telemetry::DecisionLogEntry decisionRow(const PartitionRuntime& part, const store::ArchetypeView& view,
                                        const model::State& state, std::string displayID, int64_t age) {
  return telemetry::DecisionLogEntry{.Turn = part.clock.turn,
                                     .EntityType = view.GetMachine().Name,
                                     .InstanceID = std::move(displayID),
                                     .State = state.Name,
                                     .Age = age};
}

// One parameter of a computed dwell and its static value (the literal, or the expression's
// fallback): the static value of the maximum decides whether a computed maximum caps at all.
std::pair<model::PayloadValue, model::PayloadValue> dwellParam(const eval::Context& ctx,
                                                               const store::ArchetypeView& view, eval::Faults& faults,
                                                               const void* site,
                                                               const std::optional<model::DwellParam>& param,
                                                               model::ValueTypeEnum want) {
  if (!param) return {};
  if (const auto* literal = std::get_if<model::Literal>(&*param)) return {literal->V, literal->V};
  const auto& expr = std::get<model::ExprOrElse>(*param);
  if (expr.Program == nullptr) return {expr.Fallback, expr.Fallback};
  auto [value, outcome] = eval::Expr(*expr.Program, ctx, view, want);
  if (outcome == calc::Outcome::kOK) return {value, expr.Fallback};
  faults.Record(view.arch->idx, eval::Surface::kDwell, site, outcome);
  return {expr.Fallback, expr.Fallback};
}

}  // namespace

const void* DwellSite(const model::ComputedDwell& dwell, DwellSlot slot) {
  switch (slot) {
    case DwellSlot::kValue:
      return &dwell.Value;
    case DwellSlot::kMin:
      return &dwell.Min;
    case DwellSlot::kMax:
      return &dwell.Max;
    case DwellSlot::kMean:
      return &dwell.Mean;
    case DwellSlot::kStd:
      return &dwell.Std;
  }
  return &dwell;
}

namespace {

// quiet::BeginStep for the view's snapshot cells.
[[gnu::always_inline]] inline const model::State* beginStep(PartitionRuntime& part, const store::ArchetypeView& view,
                                                            const StateStepFacts*& facts) {
  LastFacts none;
  return quiet::BeginStep(part, view, quiet::SnapshotCells(view), facts, none);
}

// A step from its start, by the run's traits: its state and facts found and the step counted.
template <bool kDecisions, bool kReported>
void stepFromStart(Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view,
                   bool requested, int64_t requestedEvent, model::StepResult* out) {
  const StateStepFacts* facts = nullptr;
  const model::State* state = beginStep(part, view, facts);
  // These steps choose in StepGenerally, which reads the age itself.
  quiet::StepState<kDecisions, kReported>(run, part, h, view, state, facts, 0, requested, requestedEvent, out);
}

}  // namespace

bool FireActions(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                 std::span<const model::Action> actions, bool recordEffects) {
  Scratch& scratch = FreshStepScratch(part);
  for (const model::Action& action : actions) {
    auto [spawned, updates] = ExecuteAction(run, part, h, view, action, nullptr, 0, &scratch, recordEffects);
    if (!recordEffects) continue;
    scratch.executed.push_back(&action);
    scratch.updates.push_back(std::move(updates));
    if (spawned.MachineIdx >= 0) scratch.spawned.push_back(spawned);
  }
  return scratch.selfWakeArmed;
}

// The quiet step's out-of-line parts. UnlistedFacts: no run of the engine's own reaches it.
// ArmUnarmedStep: the arming of every step would otherwise carry the warning's set-up.
// PlannedChoice, FireChosen and StepGenerally: the settled steps beside them keep their
// registers.

[[gnu::noinline]] const StateStepFacts* quiet::UnlistedFacts(Scratch& scratch, const model::State& state) {
  scratch.unlistedFacts = StepFactsOf(state, false);
  return &scratch.unlistedFacts;
}

[[gnu::noinline]] void quiet::ArmUnarmedStep(PartitionRuntime& part, const store::ArchetypeView& view) {
  log::Default().Warn(
      "step ended unarmed under clock: event (W2308–W2310 should make this unreachable); arming next turn as a "
      "backstop",
      {{"context", "scheduling"}, {"machine", view.GetMachine().Name}, {"turn", part.clock.turn}});
  SetWake(part, view, model::WakeAfter(part.clock.turn, 1));
}

// Its conditions over one register fill, then the roll on its stay table.
[[gnu::noinline]] int quiet::PlannedChoice(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                                           const StateStepFacts& facts, size_t rowPos) {
  random::Pcg& rng = part.births.sampler->Rand();
  const uint32_t passed = facts.conditionPlan.MaskBits(view, run.frames(), part.space, &rng, part.faults);
  const int chosen = facts.stayTable.Select(rowPos, passed, random::Float64(rng));
  // A column past the state's events stays.
  return static_cast<size_t>(chosen) < facts.events ? chosen : -1;
}

// Its conditions over one register fill; the lowest bit set is the first event in force.
[[gnu::noinline]] int quiet::FirstInForce(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                                          const StateStepFacts& facts) {
  const uint32_t passed =
      facts.conditionPlan.MaskBits(view, run.frames(), part.space, &part.births.sampler->Rand(), part.faults);
  return passed != 0 ? std::countr_zero(passed) : -1;
}

[[gnu::noinline]] void quiet::FireChosen(Experiment& run, PartitionRuntime& part, store::ArchetypeView view,
                                         const StateStepFacts& facts, size_t eventIdx) {
  const model::EntityHandle h = view.Handle();
  // A state the partition's table does not hold has no plans: its actions go one by one.
  const bool armed = facts.quietEvents.empty()
                         ? FireActions(run, part, h, view, facts.state->Events[eventIdx].Actions, false)
                         : FireQuietEvent(run, part, view, facts, eventIdx);
  // The arming after the step, with the state the actions left looked up only when something
  // may arm.
  if (run.wakeGated || run.eventClock) FinishStepArming(run, part, view, run.live().State(h), armed);
}

[[gnu::noinline]] void quiet::FireRecorded(Experiment& run, PartitionRuntime& part, store::ArchetypeView view,
                                           const model::Event& event) {
  const model::EntityHandle h = view.Handle();
  const bool armed = FireActions(run, part, h, view, event.Actions, true);
  if (run.wakeGated || run.eventClock) FinishStepArming(run, part, view, run.live().State(h), armed);
}

template <bool kDecisions, bool kReported>
[[gnu::noinline]] void quiet::StepGenerally(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                            store::ArchetypeView view, const model::State& stateRef,
                                            const StateStepFacts& factsRef, bool requested, int64_t requestedEvent,
                                            model::StepResult* out) {
  const model::State* const state = &stateRef;
  const StateStepFacts* const facts = &factsRef;
  const model::StateMachine& machine = view.GetMachine();
  const int64_t age = run.snapshot().DerivedAge(view);
  const model::AgeMatrix* matrix = &state->Probabilities;
  const model::SelectorKind selector = state->EventSelectorKind;
  const size_t events = facts->events;
  bool staysWithoutEvent = facts->staysWithoutEvent;
  if (facts->policyBound) {
    if (const model::AgeMatrix* policy = policyMatrix(run.frames(), *state, view, *run.Config)) matrix = policy;
    staysWithoutEvent = events == 0 || (matrix->Empty() && selector != model::SelectorKind::kFirstValidWins);
  }

  quiet::StepRecord<kDecisions, kReported> rec;
  if constexpr (kReported) {
    rec.out = out;
    rec.recordEffects = requested || part.logs.eventLog != nullptr;
  }
  // The decision row's parts are held only when the decision log is open: even empty, they
  // would be made and destroyed on every step.
  if constexpr (kDecisions) rec.row = decisionRow(part, view, *state, telemetry::EntityDisplayID(*run.Store, h), age);

  if (staysWithoutEvent) {
    quiet::FinishStep(run, part, view, *state, *facts, age, -1, model::OutcomeKind::kStayNoEvent, rec);
    return;
  }

  std::span<const double> ageRow;
  std::optional<int64_t> ageKey;
  int64_t rowPos = -1;
  if (!matrix->Empty()) {
    // One row is in force at every age.
    const model::AgeRow at =
        facts->singleRow ? model::AgeRow{.Pos = 0, .Row = matrix->Rows.data()} : matrix->RowForAge(age);
    ageRow = *at.Row;
    rowPos = at.Pos;
    // A keyed matrix with fewer keys than rows is a compiler fault; its row logs no key.
    if constexpr (kDecisions) {
      if (!matrix->Sparse() || static_cast<size_t>(at.Pos) < matrix->AgeKeys->size()) {
        ageKey = matrix->AgeKeyAt(at.Pos);
      }
    }
  }

  // Every event's conditions are evaluated, so their draws and faults do not depend on which
  // events passed before them.
  Scratch& scratch = part.scratch.step;
  random::Pcg& rng = part.births.sampler->Rand();
  // Every flag is written below; states of a few events keep theirs on the stack.
  std::array<bool, 8> fewFlags;
  std::span<bool> mask =
      events <= fewFlags.size() ? std::span<bool>(fewFlags.data(), events) : scratch.condMask.Reset(events);
  [[maybe_unused]] std::conditional_t<kDecisions, std::vector<telemetry::ConditionEvalResult>, std::monostate> results;
  if constexpr (kDecisions) {
    results.reserve(events);
    for (size_t i = 0; i < events; ++i) {
      const model::Event& event = state->Events[i];
      int failed = -1;
      if (!event.Conditions.empty()) {
        failed =
            eval::FirstFailedCondition(view, event.Conditions, nullptr, run.frames(), part.space, &rng, part.faults);
      }
      mask[i] = failed < 0;
      results.push_back(
          {.EventName = event.Name,
           .Passed = mask[i],
           .FailedField =
               failed < 0 ? std::string()
                          : eval::ConditionFieldName(machine, nullptr, event.Conditions[static_cast<size_t>(failed)])});
    }
  } else if (!facts->anyConditions) {
    // Without conditions every event is in force.
    if (events <= fewFlags.size()) {
      fewFlags.fill(true);
    } else {
      std::fill(mask.begin(), mask.end(), true);
    }
  } else if (facts->conditionPlan.Usable()) {
    // Without a decision row the plan's one register fill gives the same mask.
    const uint32_t passed = facts->conditionPlan.MaskBits(view, run.frames(), part.space, &rng, part.faults);
    for (size_t i = 0; i < events; ++i) mask[i] = ((passed >> i) & 1) != 0;
  } else {
    // Without a decision row nothing asks which condition failed: events without conditions
    // pass, and one call fills the mask from the first event that has some.
    size_t first = 0;
    while (first < events && state->Events[first].Conditions.empty()) mask[first++] = true;
    if (first < events) {
      eval::EventConditionMask(view, std::span(state->Events).subspan(first), run.frames(), part.space, &rng,
                               part.faults, mask.subspan(first));
    }
  }

  std::optional<ForcedRow> forced;
  if (requestedEvent >= 0) {
    const size_t r = static_cast<size_t>(requestedEvent);
    const bool passed = r < events && mask[r];
    std::fill(mask.begin(), mask.end(), false);
    if (passed) mask[r] = true;
    forced.emplace(ageRow.size(), selector == model::SelectorKind::kProbabilisticWithStay ? r + 1 : r);
    ageRow = forced->Row();
  }

  // A row of the stay and one event has its weights settled in the state's facts: only the
  // roll is drawn.
  const eval::SelectionResult chosen =
      !facts->stayPairs.empty() && !forced
          ? eval::SelectStayPair(facts->stayPairs[static_cast<size_t>(rowPos)][mask[0] ? 1 : 0], random::Float64(rng))
          : eval::SelectInto(scratch.probRow, rng, selector, mask, ageRow);
  // With no conditions and no event asked for, every one of the state's events is in force.
  const bool allFiltered = (facts->anyConditions || forced) && std::find(mask.begin(), mask.end(), true) == mask.end();

  if constexpr (kDecisions) {
    telemetry::DecisionLogEntry& row = rec.row;
    row.AgeKey = ageKey;
    row.OriginalProbabilityRow.assign(ageRow.begin(), ageRow.end());
    row.ConditionMask.assign(mask.begin(), mask.end());
    row.ConditionResults = std::move(results);
    if (selector == model::SelectorKind::kProbabilisticWithStay) {
      row.ProbabilityRow.assign(chosen.Probabilities.begin(), chosen.Probabilities.end());
    }
    if (chosen.Rolled) {
      row.RNGRoll = chosen.Roll;
      row.SelectedColumn = chosen.SelectedColumn;
    }
    row.FallbackToStay = allFiltered;
  }

  const bool fires = chosen.EventIdx >= 0 && static_cast<size_t>(chosen.EventIdx) < events;
  const model::OutcomeKind stay = allFiltered ? model::OutcomeKind::kStayAllFiltered : model::OutcomeKind::kStay;
  quiet::FinishStep(run, part, view, *state, *facts, age, fires ? static_cast<int>(chosen.EventIdx) : -1, stay, rec);
}

template void quiet::StepGenerally<true, true>(Experiment&, PartitionRuntime&, model::EntityHandle,
                                               store::ArchetypeView, const model::State&, const StateStepFacts&, bool,
                                               int64_t, model::StepResult*);
template void quiet::StepGenerally<false, true>(Experiment&, PartitionRuntime&, model::EntityHandle,
                                                store::ArchetypeView, const model::State&, const StateStepFacts&, bool,
                                                int64_t, model::StepResult*);
template void quiet::StepGenerally<false, false>(Experiment&, PartitionRuntime&, model::EntityHandle,
                                                 store::ArchetypeView, const model::State&, const StateStepFacts&, bool,
                                                 int64_t, model::StepResult*);

model::StepResult Step(Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view,
                       bool requested, int64_t requestedEvent) {
  model::StepResult result;
  if (part.logs.decisionLog != nullptr) {
    stepFromStart<true, true>(run, part, h, view, requested, requestedEvent, &result);
  } else {
    stepFromStart<false, true>(run, part, h, view, requested, requestedEvent, &result);
  }
  return result;
}

void StepUnreported(Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view) {
  if (part.logs.decisionLog != nullptr) {
    stepFromStart<true, true>(run, part, h, view, false, -1, nullptr);
  } else {
    LastFacts none;
    StepQuietly(run, part, h, view, none);
  }
}

std::optional<model::AgeMatrix> ResolvePolicyProbs(store::Frames frames, const model::State& state,
                                                   const store::ArchetypeView& view, const model::Config& cfg) {
  const model::AgeMatrix* policy = policyMatrix(frames, state, view, cfg);
  if (policy == nullptr) return std::nullopt;
  return *policy;
}

void SetWake(PartitionRuntime& part, const store::ArchetypeView& view, int64_t wakeTurn) {
  quiet::SetWakeInline(part, view, wakeTurn);
}

bool ArmDwell(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view, const model::State& state) {
  return quiet::ArmDwellInline(run, part, view, state, nullptr);
}

void FinishStepArming(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                      const model::State* stateAfter, bool selfArmed) {
  quiet::ArmAfterStep(run, part, view, stateAfter, selfArmed, nullptr);
}

int64_t SampleDwell(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                    const model::Dwell& dwell, const model::Message* message) {
  if (const auto* computed = std::get_if<model::ComputedDwell>(&dwell)) {
    return SampleComputedDwell(run, part, view, *computed, message);
  }
  const auto& fixed = std::get<model::StaticDwell>(dwell);
  const model::DwellSpec spec{.Kind = fixed.Kind,
                              .Value = fixed.Value,
                              .Min = fixed.Min,
                              .Max = fixed.Max,
                              .Mean = fixed.Mean,
                              .Std = fixed.Std};
  return spec.Sample(part.births.sampler->Rand());
}

int64_t SampleComputedDwell(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                            const model::ComputedDwell& dwell, const model::Message* message) {
  random::Pcg& rng = part.births.sampler->Rand();
  const eval::Context ctx{.R = run.frames().Reader(dwell.Reads), .Space = part.space, .Msg = message, .Rand = &rng};
  auto param = [&](DwellSlot slot, const std::optional<model::DwellParam>& p, model::ValueTypeEnum want) {
    return dwellParam(ctx, view, part.faults, DwellSite(dwell, slot), p, want);
  };
  constexpr model::ValueTypeEnum kInt = model::ValueTypeEnum::kInt;
  constexpr model::ValueTypeEnum kFloat = model::ValueTypeEnum::kFloat;
  model::DwellSpec spec{.Kind = dwell.Kind};
  spec.Value = param(DwellSlot::kValue, dwell.Value, kInt).first.I;
  spec.Min = param(DwellSlot::kMin, dwell.Min, kInt).first.I;
  const auto [max, staticMax] = param(DwellSlot::kMax, dwell.Max, kInt);
  spec.Max = max.I;
  spec.Mean = param(DwellSlot::kMean, dwell.Mean, kFloat).first.F;
  spec.Std = param(DwellSlot::kStd, dwell.Std, kFloat).first.F;

  const auto [held, changed] = spec.Clamped(staticMax.I);
  if (changed) {
    // One fault per parameter that had to move, in slot order (a NaN counts as moved).
    const std::array<std::pair<DwellSlot, bool>, 5> moved = {{
        {DwellSlot::kValue, held.Value != spec.Value},
        {DwellSlot::kMin, held.Min != spec.Min},
        {DwellSlot::kMax, held.Max != spec.Max},
        {DwellSlot::kMean, !(held.Mean == spec.Mean)},
        {DwellSlot::kStd, !(held.Std == spec.Std)},
    }};
    for (const auto& [slot, m] : moved) {
      if (m) part.faults.Record(view.arch->idx, eval::Surface::kDwell, DwellSite(dwell, slot), calc::Outcome::kClamped);
    }
  }
  return held.Sample(rng);
}

}  // namespace ot::runtime
