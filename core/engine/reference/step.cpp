#include "core/engine/reference/step.h"

#include <string>

#include "core/engine/model/outcome.h"
#include "core/engine/reference/actions.h"
#include "core/engine/reference/arming.h"
#include "core/engine/reference/conditions.h"
#include "core/engine/reference/select.h"

namespace ot::reference {
namespace {

void WriteAgeAndTurn(const model::StateMachine& m, Entity& e, int64_t age, int64_t turn) {
  if (m.AgeIdx >= 0) e.Fields[static_cast<size_t>(m.AgeIdx)].I = age;
  if (m.TurnIdx >= 0) e.Fields[static_cast<size_t>(m.TurnIdx)].I = turn;
}

}  // namespace

StepRecord StepEntity(const TurnContext& t, const model::StateMachine& m, Handle self, Entity& e) {
  const int64_t turn = t.Turn;
  random::Pcg& rng = *t.Rng;
  const bool decisions = t.Decisions;
  StepRecord out;
  if (e.State < 0) return out;
  out.Stepped = true;
  const model::State& state = m.States[static_cast<size_t>(e.State)];
  const int64_t age = turn - e.EntryTurn > 0 ? turn - e.EntryTurn : 0;
  const std::string id = decisions ? DisplayID(m, e) : std::string();
  telemetry::DecisionLogEntry d{.Turn = turn, .EntityType = m.Name, .InstanceID = id, .State = state.Name, .Age = age};

  if (state.Events.empty() ||
      (state.Probabilities.Rows.empty() && state.EventSelectorKind != model::SelectorKind::kFirstValidWins)) {
    WriteAgeAndTurn(m, e, age, turn);
    d.Outcome = model::String(model::OutcomeKind::kStayNoEvent);
    if (decisions) out.Decision = std::move(d);
    FinishStepArming(m, state, e, self, turn, rng, *t.Wake, false);
    return out;
  }

  const AgeRow row = RowForAge(state.Probabilities, age);
  // Every event's conditions are evaluated, also after one has passed.
  std::vector<bool> mask(state.Events.size());
  for (size_t i = 0; i < state.Events.size(); ++i) {
    const model::Event& ev = state.Events[i];
    std::string failed;
    bool passed = true;
    for (const model::Condition& c : ev.Conditions) {
      if (!Holds(c, m, e, age, turn, &rng, nullptr)) {
        passed = false;
        failed = ConditionField(c, m);
        break;
      }
    }
    mask[i] = passed;
    d.ConditionResults.push_back({.EventName = ev.Name, .Passed = passed, .FailedField = failed});
  }
  const Selection s = Select(rng, state.EventSelectorKind, mask, row.Row);
  WriteAgeAndTurn(m, e, age, turn);

  bool anyPassed = false;
  for (bool passed : mask) anyPassed = anyPassed || passed;
  if (!state.Probabilities.Rows.empty()) d.AgeKey = row.Key;
  d.OriginalProbabilityRow = row.Row;
  d.ConditionMask = mask;
  d.ProbabilityRow = s.Probabilities;
  if (s.Rolled) {
    d.RNGRoll = s.Roll;
    d.SelectedColumn = s.Column;
  }
  d.FallbackToStay = !anyPassed;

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
                  .Live = t.Live,
                  .Logged = &out.Events};
    std::vector<telemetry::EventLogEntry> actions;
    for (const model::Action& a : ev.Actions) {
      for (telemetry::EventLogEntry& entry : Execute(a, m, e, firing, base)) actions.push_back(std::move(entry));
    }
    // The actions' own entries follow those they logged as they ran.
    for (telemetry::EventLogEntry& entry : actions) out.Events.push_back(std::move(entry));
    // The entity is armed from the state it ended in.
    FinishStepArming(m, m.States[static_cast<size_t>(e.State)], e, self, turn, rng, *t.Wake, firing.SelfWakeArmed);
    d.SelectedEvent = ev.Name;
    d.ConditionsPassed = true;
    d.Outcome = model::String(model::OutcomeKind::kEventFired);
  } else {
    d.ConditionsPassed = false;
    d.Outcome = model::String(anyPassed ? model::OutcomeKind::kStay : model::OutcomeKind::kStayAllFiltered);
    FinishStepArming(m, state, e, self, turn, rng, *t.Wake, false);
  }
  if (decisions) out.Decision = std::move(d);
  return out;
}

}  // namespace ot::reference
