// The entity step, one implementation for every run: a due entity's state chooses an event
// (`SettledChoice` from what the state's facts settled once, or the general choice of step.cpp
// with the condition mask, the forced row of a request and the decision row), and `FinishStep`
// writes the step's age and turn, fires the event and arms the next wake. The variants are
// instances of `StepState` over two traits of the run's logs:
//
//   kDecisions  the decision log is open: the step builds and writes its decision row
//   kReported   the step's result may be read and its effects recorded (the event log is open,
//               or a request asked for the step): the chosen event fires through the recorded
//               firing where they are, else through the event's quiet plan
//
// With neither, a state that the facts settled or planned steps inline here; every other state
// and every step with a log open chooses in step.cpp, out of line, and finishes through the same
// FinishStep.
//
//   LastFacts last;                      // kept across the steps of one loop
//   if (part.logs.decisionLog == nullptr) StepQuietly(run, part, h, view, last);  // as StepUnreported
//
// Runs on the task of the partition that owns the entity.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/random/uniform.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/state.h"
#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/eval/select.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/run_setup.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/store/view.h"
#include "core/engine/telemetry/entries.h"

namespace ot::runtime {

// A state of the partition's table and its facts, as a loop of quiet steps last found them:
// the entries of a worklist are mostly in a few states, whose facts need not be looked up in
// the table at every step. A state the table does not hold is never kept, as its facts live in
// the scratch only until the next such state's.
struct LastFacts {
  const model::State* state = nullptr;
  const StateStepFacts* facts = nullptr;
  // The state and facts found before those: the entries of a shuffled worklist often alternate
  // between two states (entities of two machines, or a sender and its recipients).
  const model::State* beforeState = nullptr;
  const StateStepFacts* beforeFacts = nullptr;
};

}  // namespace ot::runtime

namespace ot::runtime::quiet {

// The parts of the step kept out of line, in step.cpp: the cold ones, and those whose
// registers and stack frame the settled steps beside them should not carry.

// The facts of a state that the partition's table does not hold (the store was made from
// another copy of the config), worked out into the scratch.
const StateStepFacts* UnlistedFacts(Scratch& scratch, const model::State& state);
// The backstop of an event clock: a step that armed nothing wakes next turn, with a warning.
void ArmUnarmedStep(PartitionRuntime& part, const store::ArchetypeView& view);
// The event that a planned state's step with a stay table fires on the row at `rowPos`, -1
// for none.
int PlannedChoice(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                  const StateStepFacts& facts, size_t rowPos);
// The event that a planned first_valid_wins state's step fires, -1 for none.
int FirstInForce(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                 const StateStepFacts& facts);
// The state's event `event` of `facts` fired for the entity in `view` with nothing recorded, by
// its quiet plan, then the arming after the step.
void FireChosen(Experiment& run, PartitionRuntime& part, store::ArchetypeView view, const StateStepFacts& facts,
                size_t event);
// The same event fired with its effects recorded in the step scratch (executed, spawned,
// updates), then the arming after the step.
void FireRecorded(Experiment& run, PartitionRuntime& part, store::ArchetypeView view, const model::Event& event);
// The general choice of a step, and the step finished by FinishStep: the policy row, the
// conditions of every event, the requested event's forced row, the selector's roll and, with
// kDecisions, the decision row. `out` receives the step's result unless null.
template <bool kDecisions, bool kReported>
void StepGenerally(Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view,
                   const model::State& state, const StateStepFacts& facts, bool requested, int64_t requestedEvent,
                   model::StepResult* out);
extern template void StepGenerally<true, true>(Experiment&, PartitionRuntime&, model::EntityHandle,
                                               store::ArchetypeView, const model::State&, const StateStepFacts&, bool,
                                               int64_t, model::StepResult*);
extern template void StepGenerally<false, true>(Experiment&, PartitionRuntime&, model::EntityHandle,
                                                store::ArchetypeView, const model::State&, const StateStepFacts&, bool,
                                                int64_t, model::StepResult*);
extern template void StepGenerally<false, false>(Experiment&, PartitionRuntime&, model::EntityHandle,
                                                 store::ArchetypeView, const model::State&, const StateStepFacts&, bool,
                                                 int64_t, model::StepResult*);

// The entity's system cells in the snapshot frame, which hold the state that Frame::State
// gives for the view's handle and the entry turn that Frame::DerivedAge reads, read through
// the view the caller resolved: null for a row the snapshot does not hold or whose segment
// retired.
[[gnu::always_inline]] inline const store::SystemCells* SnapshotCells(const store::ArchetypeView& view) {
  if (view.arch == nullptr) return nullptr;
  const store::columns& snap = *view.arch->frames[static_cast<size_t>(model::Frame::kSnapshot)];
  if (view.row < 0 || view.row >= snap.TotalCount || view.arch->rowRetired(view.row)) return nullptr;
  return &snap.systemAt(view.row);
}

// The age that Frame::DerivedAge gives in the snapshot frame, from the row's cells there: a
// settled step has them at hand and need not find them again.
[[gnu::always_inline]] inline int64_t SnapshotAge(const store::SystemCells& cells, const store::ArchetypeView& view) {
  const int64_t turn = view.arch->CurrentTurn;
  return turn > cells.entryTurn ? turn - cells.entryTurn : 0;
}

// SetWake, inline in the arming of every step. An entity whose wake is already that turn has
// its entry in the queue: a second entry would step it twice in that turn.
[[gnu::always_inline]] inline void SetWakeInline(PartitionRuntime& part, const store::ArchetypeView& view,
                                                 int64_t wakeTurn) {
  const bool queued = view.arch->nextWakeAt(view.row) == wakeTurn;
  view.SetNextWake(wakeTurn);
  if (part.queues.wake != nullptr && wakeTurn != model::kNeverWake && !queued)
    part.queues.wake->Push(view.Handle(), wakeTurn);
}

// ArmDwell, inline in the arming of every step. `facts` are the state's, or null to look them
// up. A static dwell is sampled from the `DwellSpec` its facts settled once (a fixed one is its value,
// without the call); any other goes through SampleDwell. Either way the draws are the same.
[[gnu::always_inline]] inline bool ArmDwellInline(Experiment& run, PartitionRuntime& part,
                                                  const store::ArchetypeView& view, const model::State& state,
                                                  const StateStepFacts* facts) {
  if (!run.wakeGated || !state.Dwell) return false;
  if (facts == nullptr) facts = FindStepFacts(*part.stepFacts, view.arch->idx, &state);
  int64_t delay = 0;
  if (facts != nullptr && facts->staticDwell) {
    const model::DwellSpec& dwell = *facts->staticDwell;
    delay = dwell.Kind == model::DwellKind::kFixed ? dwell.Value : dwell.Sample(part.births.sampler->Rand());
  } else {
    delay = SampleDwell(run, part, view, *state.Dwell, nullptr);
  }
  SetWakeInline(part, view, model::WakeAfter(part.clock.turn, delay));
  return true;
}

// FinishStepArming, inline; `facts` as for ArmDwellInline, of stateAfter.
[[gnu::always_inline]] inline void ArmAfterStep(Experiment& run, PartitionRuntime& part,
                                                const store::ArchetypeView& view, const model::State* stateAfter,
                                                bool selfArmed, const StateStepFacts* facts) {
  // Without wake gating no dwell arms and without an event clock no backstop does: a tick run
  // arms nothing and need not read the entity's passive flag.
  if (!run.wakeGated && !run.eventClock) return;
  if (view.GetPassive()) return;
  const bool armed = selfArmed || (stateAfter != nullptr && ArmDwellInline(run, part, view, *stateAfter, facts));
  if (armed || !run.eventClock) return;
  ArmUnarmedStep(part, view);
}

// Keeps the state and facts found as `last`'s last ones, and its last ones as those before.
[[gnu::always_inline]] inline void RememberFacts(LastFacts& last, const model::State* state,
                                                 const StateStepFacts* facts) {
  last = {.state = state, .facts = facts, .beforeState = last.state, .beforeFacts = last.facts};
}

// The facts of the machine's state from the partition's table, `last`'s when it keeps them;
// `last` keeps the state and facts found otherwise. Null for a state the table does not hold.
[[gnu::always_inline]] inline const StateStepFacts* ListedFacts(const PartitionRuntime& part, model::MachineIdx machine,
                                                                const model::State* state, LastFacts& last) {
  if (state == last.state) return last.facts;
  if (state == last.beforeState) {
    RememberFacts(last, last.beforeState, last.beforeFacts);
    return last.facts;
  }
  const StateStepFacts* facts = FindStepFacts(*part.stepFacts, machine, state);
  if (facts != nullptr) RememberFacts(last, state, facts);
  return facts;
}

// The entity's state in its snapshot cells `cells` (null for none), with its facts in
// `facts`, and the step counted; null, counting nothing, for a row without state. The facts
// are `last`'s when the state is, and `last` keeps the state and facts found otherwise.
[[gnu::always_inline]] inline const model::State* BeginStep(PartitionRuntime& part, const store::ArchetypeView& view,
                                                            const store::SystemCells* cells,
                                                            const StateStepFacts*& facts, LastFacts& last) {
  const model::State* state = cells != nullptr ? cells->state : nullptr;
  if (state == nullptr) return nullptr;
  ++part.steps;
  if (state == last.state) {
    facts = last.facts;
    return state;
  }
  if (state == last.beforeState) {
    facts = last.beforeFacts;
    return state;
  }
  // The state's facts from the partition's table; a state the table does not hold (its store
  // was made from another copy of the config) has them worked out here.
  facts = FindStepFacts(*part.stepFacts, view.arch->idx, state);
  if (facts == nullptr) [[unlikely]] {
    facts = UnlistedFacts(part.scratch.step, *state);
    return state;
  }
  RememberFacts(last, state, facts);
  return state;
}

// The position of the state's row in force at `age`, from the facts' table where it has one.
[[gnu::always_inline]] inline size_t RowForAge(const model::State& state, const StateStepFacts& facts, int64_t age) {
  if (facts.singleRow) return 0;
  const std::vector<uint16_t>& table = facts.rowOfAge;
  if (!table.empty() && age >= 0) return table[std::min(static_cast<size_t>(age), table.size() - 1)];
  return static_cast<size_t>(state.Probabilities.RowForAge(age).Pos);
}

// The event that a settled state (StateStepFacts::settled) or a planned one (planned) fires at
// `age`, -1 for a stay: the same evaluations and draw as the general choice makes, without the
// general condition mask, the forced row and the general selection. Without conditions the
// state's first event is in force: it is the one first_valid_wins picks without a draw, and the
// one a stay pair picks. A planned state evaluates its conditions over one register fill and
// chooses from its stay table, or the first event in force.
[[gnu::always_inline]] inline int SettledChoice(Experiment& run, PartitionRuntime& part,
                                                const store::ArchetypeView& view, const model::State& state,
                                                const StateStepFacts& facts, int64_t age) {
  if (facts.staysWithoutEvent) return -1;
  if (facts.firstFires) return 0;
  if (!facts.planned) {
    return eval::SelectStayPair(facts.stayPairs[RowForAge(state, facts, age)][1],
                                random::Float64(part.births.sampler->Rand()))
        .EventIdx;
  }
  if (facts.firstInForce) return FirstInForce(run, part, view, facts);
  return PlannedChoice(run, part, view, facts, RowForAge(state, facts, age));
}

// What a step records beyond its effects, by the run's traits: with kDecisions its decision
// row, built by the choice; with kReported its result (`out`, null when nothing reads it) and
// whether its actions' effects are recorded.
template <bool kDecisions, bool kReported>
struct StepRecord {
  [[no_unique_address]] std::conditional_t<kDecisions, telemetry::DecisionLogEntry, std::monostate> row{};
  model::StepResult* out = nullptr;
  bool recordEffects = false;
};

// The end of every step, after its choice: the age and turn written, the chosen event fired
// (`event`, -1 for a stay of kind `stay`) and the wake armed, and what `rec` asks recorded.
template <bool kDecisions, bool kReported>
[[gnu::always_inline]] inline void FinishStep(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                                              const model::State& state, const StateStepFacts& facts, int64_t age,
                                              int event, model::OutcomeKind stay,
                                              StepRecord<kDecisions, kReported>& rec) {
  view.SetAgeAndTurn(age, part.clock.turn);
  if (event >= 0) [[unlikely]] {
    const model::Event& fired = state.Events[static_cast<size_t>(event)];
    if constexpr (kReported) {
      if (rec.recordEffects) {
        FireRecorded(run, part, view, fired);
      } else {
        FireChosen(run, part, view, facts, static_cast<size_t>(event));
      }
      if constexpr (kDecisions) {
        rec.row.SelectedEvent = fired.Name;
        rec.row.ConditionsPassed = true;
        rec.row.Outcome = model::String(model::OutcomeKind::kEventFired);
        part.logs.decisionLog->WriteEntry(std::move(rec.row));
      }
      if (rec.out != nullptr) {
        *rec.out = model::StepResult{
            .Kind = model::OutcomeKind::kEventFired, .EventName = fired.Name, .FromState = state.Name};
        if (rec.recordEffects) {
          const Scratch& scratch = part.scratch.step;
          rec.out->Actions = scratch.executed;
          rec.out->Spawned = scratch.spawned;
          rec.out->Updates = scratch.updates;
        }
      }
    } else {
      FireChosen(run, part, view, facts, static_cast<size_t>(event));
    }
    return;
  }
  if constexpr (kDecisions) {
    // A state without an event to choose tests no condition.
    if (stay != model::OutcomeKind::kStayNoEvent) rec.row.ConditionsPassed = false;
    rec.row.Outcome = model::String(stay);
    part.logs.decisionLog->WriteEntry(std::move(rec.row));
  }
  // A stay arms from the state's own facts, which the step has at hand.
  ArmAfterStep(run, part, view, &state, false, &facts);
  if constexpr (kReported) {
    if (rec.out != nullptr) *rec.out = model::StepResult{.Kind = stay, .FromState = state.Name};
  }
}

// Steps the entity in `view` in `state` (null for a row without state), whose facts are
// `facts`, at its `age` in the snapshot frame: a settled or planned state inline while nothing
// is recorded and no event is asked for, every other by StepGenerally. The caller has counted
// the step.
template <bool kDecisions, bool kReported>
[[gnu::always_inline]] inline void StepState(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                             store::ArchetypeView view, const model::State* state,
                                             const StateStepFacts* facts, int64_t age, bool requested,
                                             int64_t requestedEvent, model::StepResult* out) {
  if (state == nullptr) {
    if (out != nullptr) out->Kind = model::OutcomeKind::kNoState;
    return;
  }
  if constexpr (!kDecisions && !kReported) {
    if (facts->settled || facts->planned) [[likely]] {
      StepRecord<false, false> none;
      FinishStep(run, part, view, *state, *facts, age, SettledChoice(run, part, view, *state, *facts, age),
                 model::OutcomeKind::kStay, none);
      return;
    }
  }
  StepGenerally<kDecisions, kReported>(run, part, h, view, *state, *facts, requested, requestedEvent, out);
}

}  // namespace ot::runtime::quiet

namespace ot::runtime {

// Steps one entity as StepUnreported does while the partition's decision log is closed. `last`
// is the caller's, kept from step to step of one partition.
[[gnu::always_inline]] inline void StepQuietly(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                               store::ArchetypeView view, LastFacts& last) {
  const StateStepFacts* facts = nullptr;
  const store::SystemCells* cells = quiet::SnapshotCells(view);
  const model::State* state = quiet::BeginStep(part, view, cells, facts, last);
  const int64_t age = state != nullptr ? quiet::SnapshotAge(*cells, view) : 0;
  quiet::StepState<false, false>(run, part, h, view, state, facts, age, false, -1, nullptr);
}

}  // namespace ot::runtime
