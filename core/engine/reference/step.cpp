/*
 * Takes one entity through one turn: it reads the state and age, picks the probability matrix,
 * tests conditions into a mask, lets the selector choose an event and runs that event's actions.
 * Conditions, selector, actions and arming are all handed the same generator, so reordering these
 * stages can change what a given seed produces. Once the entity is known to have a state, every
 * path writes the age and turn fields and ends in FinishStepArming.
 */
#include "core/engine/reference/step.h"

#include <string>

#include "core/engine/model/outcome.h"
#include "core/engine/reference/actions.h"
#include "core/engine/reference/arming.h"
#include "core/engine/reference/conditions.h"
#include "core/engine/reference/select.h"

namespace ot::reference {
namespace {

// A negative index means the machine has no such field, and nothing is written for it.
void WriteAgeAndTurn(const model::StateMachine& m, Entity& e, int64_t age, int64_t turn) {
  if (m.AgeIdx >= 0) e.Fields[static_cast<size_t>(m.AgeIdx)].I = age;
  if (m.TurnIdx >= 0) e.Fields[static_cast<size_t>(m.TurnIdx)].I = turn;
}

// The state's rows, or those of the policy its table holds for the entity's value of the policy
// field, a value outside the table's policies held to the nearest.
const model::AgeMatrix& Matrix(const model::Config& cfg, const model::State& state, const Reach& r) {
  if (!state.Policy) return state.Probabilities;
  // The policy field is read in the binding's own frame.
  const Entity& e = *OwnAt(WithReads(r, state.Policy->Reads));
  const model::PolicyTable& table = cfg.PolicyTables.at(static_cast<size_t>(state.Policy->TableIdx));
  // An empty table falls back to the state's own rows; without this, last would be -1 and there
  // would be no policy to index.
  if (table.Policies.empty()) return state.Probabilities;
  const int64_t value = e.Fields[static_cast<size_t>(state.Policy->FieldIdx)].I;
  const int64_t last = static_cast<int64_t>(table.Policies.size()) - 1;
  // With three policies last is 2, so a value of 5 takes policy 2 and a value of -1 takes policy
  // 0.
  return table.Policies[static_cast<size_t>(value < 0 ? 0 : value > last ? last : value)];
}

}  // namespace

StepRecord StepEntity(const TurnContext& t, const model::StateMachine& m, Handle self, Entity& e) {
  const int64_t turn = t.Turn;
  random::Pcg& rng = *t.Rng;
  const bool decisions = t.Decisions;
  StepRecord out;
  // SelfCopy points at the working copy, because the population's row does not receive this step's
  // writes until the caller stores the copy back.
  const Reach reach{.Cfg = t.Cfg,
                    .Pop = t.Born->Pop,
                    .Self = self,
                    .SelfCopy = &e,
                    .Turn = turn,
                    .Active = t.Active,
                    .Snapshot = t.Snapshot,
                    .SnapshotActive = t.SnapshotActive};
  // The state and the age are read in the snapshot frame (the live values outside synchronous
  // update).
  const Entity& before = *OwnAt(WithReads(reach, {.Own = model::Frame::kSnapshot, .Other = model::Frame::kSnapshot}));
  // An entity without a state leaves here with Stepped false: no field is written, no wake is
  // armed and no decision is recorded.
  if (before.State < 0) return out;
  out.Stepped = true;
  const model::State& state = m.States[static_cast<size_t>(before.State)];
  // An entity that entered in turn 5 has age 3 in turn 8; an entry turn later than the current one
  // gives 0, not a negative age.
  const int64_t age = turn - before.EntryTurn > 0 ? turn - before.EntryTurn : 0;
  const std::string id = decisions ? DisplayID(m, e) : std::string();
  telemetry::DecisionLogEntry d{.Turn = turn, .EntityType = m.Name, .InstanceID = id, .State = state.Name, .Age = age};

  const model::AgeMatrix& matrix = Matrix(*t.Cfg, state, reach);
  // kFirstValidWins goes on without rows, while the other selectors need a row to choose from and
  // so stay.
  if (state.Events.empty() ||
      (matrix.Rows.empty() && state.EventSelectorKind != model::SelectorKind::kFirstValidWins)) {
    WriteAgeAndTurn(m, e, age, turn);
    d.Outcome = model::String(model::OutcomeKind::kStayNoEvent);
    if (decisions) out.Decision = std::move(d);
    FinishStepArming(m, state, e, self, turn, rng, *t.Wake, false);
    return out;
  }

  const AgeRow row = RowForAge(matrix, age);

  // Every event's conditions are evaluated, also after one has passed.
  std::vector<bool> mask(state.Events.size());
  for (size_t i = 0; i < state.Events.size(); ++i) {
    const model::Event& ev = state.Events[i];
    std::string failed;
    bool passed = true;
    // Testing stops at the event's first failing condition, so FailedField names that one and the
    // event's later conditions are not evaluated.
    for (const model::Condition& c : ev.Conditions) {
      if (!Holds(c, m, e, age, turn, &rng, nullptr, &reach)) {
        passed = false;
        failed = ConditionField(c, m);
        break;
      }
    }
    mask[i] = passed;
    d.ConditionResults.push_back({.EventName = ev.Name, .Passed = passed, .FailedField = failed});
  }
  const Selection s = Select(rng, state.EventSelectorKind, mask, row.Row);
  // Written after the conditions and before the actions: conditions meet the fields as the last
  // writer left them, actions meet this turn's values.
  WriteAgeAndTurn(m, e, age, turn);

  bool anyPassed = false;
  for (bool passed : mask) anyPassed = anyPassed || passed;
  if (!matrix.Rows.empty()) d.AgeKey = row.Key;
  d.OriginalProbabilityRow = row.Row;
  d.ConditionMask = mask;
  d.ProbabilityRow = s.Probabilities;
  if (s.Rolled) {
    d.RNGRoll = s.Roll;
    d.SelectedColumn = s.Column;
  }
  // This is about the conditions alone: a mask of {true, false} leaves it false even when the
  // selector then picks nothing.
  d.FallbackToStay = !anyPassed;

  // An index outside the state's events, negative ones included, means that no event fires.
  if (s.Event >= 0 && s.Event < static_cast<int64_t>(state.Events.size())) {
    const model::Event& ev = state.Events[static_cast<size_t>(s.Event)];
    const telemetry::EventLogEntry base{.Turn = turn,
                                        .EntityType = m.Name,
                                        .InstanceID = DisplayID(m, e),
                                        .EventName = ev.Name,
                                        .FromState = state.Name};
    Firing firing{.Cfg = t.Cfg,
                  .Born = t.Born,
                  .Turn = turn,
                  .Rng = &rng,
                  .Self = self,
                  .Queue = t.Queue,
                  .Later = t.Later,
                  .Wake = t.Wake,
                  .Active = t.Active,
                  .Snapshot = t.Snapshot,
                  .SnapshotActive = t.SnapshotActive,
                  .Live = t.Live,
                  .Logged = &out.Events};
    // One list per action, in the order of ev.Actions, so SettleEntries can match entries to
    // actions before the lists are flattened into the record.
    std::vector<std::vector<telemetry::EventLogEntry>> actions;
    for (const model::Action& a : ev.Actions) actions.push_back(Execute(a, m, e, firing, base));
    SettleEntries(ev.Actions, m, e, firing, actions);
    // The actions' own entries follow those they logged as they ran.
    for (std::vector<telemetry::EventLogEntry>& entries : actions) {
      for (telemetry::EventLogEntry& entry : entries) out.Events.push_back(std::move(entry));
    }
    // The entity is armed from the state it ended in.
    FinishStepArming(m, m.States[static_cast<size_t>(e.State)], e, self, turn, rng, *t.Wake, firing.SelfWakeArmed);
    d.SelectedEvent = ev.Name;
    d.ConditionsPassed = true;
    d.Outcome = model::String(model::OutcomeKind::kEventFired);
  } else {
    d.ConditionsPassed = false;
    // A mask of {false, false} gives kStayAllFiltered; if some event passed but none was picked,
    // the outcome is kStay.
    d.Outcome = model::String(anyPassed ? model::OutcomeKind::kStay : model::OutcomeKind::kStayAllFiltered);
    FinishStepArming(m, state, e, self, turn, rng, *t.Wake, false);
  }
  if (decisions) out.Decision = std::move(d);
  return out;
}

}  // namespace ot::reference
