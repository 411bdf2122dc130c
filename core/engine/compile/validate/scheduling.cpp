// The scheduling regime against the keys it makes useless: event and frame work modes without
// any wake source, wake settings under work: turn, dwells that never arm or never let events
// fire, set_next_wake beside a dwell, declared frames under update: async and instant
// visibility under update: sync.
#include <string>

#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/operation_lists.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/compile/validate/walkers.h"
#include "core/engine/model/action_type.h"
#include "core/engine/model/regime.h"

namespace ot::validate {
namespace {

// What can wake an entity anywhere in the config.
struct WakeSources {
  bool SetNextWake = false;
  bool DelayedEmit = false;  // wakes the clock, but is no wake source of the work mode
  bool Dwell = false;
};

WakeSources FindWakeSources(const model::Config& cfg) {
  WakeSources found;
  for (const model::StateMachine& machine : cfg.StateMachines) {
    for (const model::Action* action : collectMachineActions(machine)) {
      if (action->Type == model::ActionType::kSetNextWake) found.SetNextWake = true;
      if (action->Type == model::ActionType::kEmitMessage && action->Delay > 0) found.DelayedEmit = true;
    }
    for (const model::State& state : machine.States) {
      if (state.Dwell) found.Dwell = true;
    }
  }
  return found;
}

void CheckDwells(const model::StateMachine& machine, issue::IssueList& out) {
  for (const model::State& state : machine.States) {
    if (!state.Dwell) continue;
    // Made only for a report: nearly every state with a dwell has none.
    const auto state_path = [&] { return provenance::ConfigPath::Machine(machine.Name).State(state.Name); };
    if (machine.Passive) Report(out, ruleDwellOnPassiveMachine, state_path(), {machine.Name, state.Name});
    if (model::StaticOf(*state.Dwell).Kind == model::DwellKind::kForever && !state.Events.empty()) {
      Report(out, ruleDwellForeverWithEvents, state_path(), {machine.Name, state.Name});
    }
    for (const model::Event& event : state.Events) {
      for (const model::Action& action : event.Actions) {
        // A set_next_wake through a path wakes another entity, not this one.
        if (action.Type != model::ActionType::kSetNextWake || action.Path) continue;
        Report(out, ruleDwellWithSetNextWake, state_path().Event(event.Name), {machine.Name, state.Name, event.Name});
      }
    }
  }
}

}  // namespace

void validateScheduling(const model::Config& cfg, issue::IssueList& out) {
  const WakeSources wake = FindWakeSources(cfg);
  const model::Regime& regime = cfg.Regime;
  const bool waits_for_wakes = regime.Work == model::WorkMode::kFrame || regime.Work == model::WorkMode::kEvent;
  if (waits_for_wakes && !wake.SetNextWake && !wake.Dwell) {
    Report(out, ruleRegimeNoWakeSource, {}, {model::String(regime.Work)});
  }
  if (regime.Clock == model::ClockMode::kEvent && !wake.SetNextWake && !wake.DelayedEmit && !wake.Dwell) {
    Report(out, ruleEventClockNoWakeSources, {}, {});
  }
  if (regime.Work == model::WorkMode::kTurn && wake.SetNextWake) Report(out, ruleSetNextWakeUnderTurn, {}, {});
  if (regime.Work == model::WorkMode::kTurn && wake.Dwell) Report(out, ruleDwellUnderTurn, {}, {});
  for (const model::StateMachine& machine : cfg.StateMachines) CheckDwells(machine, out);
}

void validateFrames(const model::Config& cfg, issue::IssueList& out) {
  if (cfg.Regime.Update != model::UpdateMode::kAsync) return;
  forEachOperationList(cfg, [&](const OperationList& list) {
    for (size_t i = 0; i < list.Conditions.size(); ++i) {
      const model::Condition& condition = list.Conditions[i];
      if (!condition.FrameDeclared) continue;
      Report(out, ruleFrameUnderAsync, list.Path().Condition(static_cast<int>(i)),
             {"a condition", model::String(condition.Frame)});
    }
    for (size_t i = 0; i < list.Actions.size(); ++i) {
      const model::Action& action = list.Actions[i];
      if (!action.FrameDeclared) continue;
      const std::string name =
          action.AuthoredUpdateRef ? std::string("update_reference") : std::string(model::String(action.Type));
      Report(out, ruleFrameUnderAsync, list.Path().Action(static_cast<int>(i)),
             {"the " + name + " action", model::String(action.Frame)});
    }
  });
}

void validateSyncVisibility(const model::Config& cfg, issue::IssueList& out) {
  if (cfg.Regime.Update != model::UpdateMode::kSync) return;
  forEachOperationList(cfg, [&](const OperationList& list) {
    for (size_t i = 0; i < list.Actions.size(); ++i) {
      const model::Action& action = list.Actions[i];
      if (action.Type != model::ActionType::kNewEntity || action.Visibility != model::SpawnVisibility::kInstant) {
        continue;
      }
      if (action.EntityIdx < 0 || action.EntityIdx >= static_cast<int64_t>(cfg.StateMachines.size())) continue;
      Report(out, ruleInstantUnderSync, list.Path().Action(static_cast<int>(i)),
             {cfg.StateMachines[static_cast<size_t>(action.EntityIdx)].Name});
    }
  });
}

}  // namespace ot::validate
