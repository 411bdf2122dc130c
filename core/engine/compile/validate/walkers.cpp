#include "core/engine/compile/validate/walkers.h"

#include <algorithm>
#include <optional>

#include "base/printfmt/printfmt.h"

namespace ot::validate {

namespace {

// Calls `visit(actions, where)` for each action list of the machine in the walkers' order, where
// `where()` makes the list's text: a caller that does not read the text never formats it.
template <class VisitList>
void ForEachActionList(const model::StateMachine& machine, const VisitList& visit) {
  for (const model::State& state : machine.States) {
    for (const model::Event& event : state.Events) {
      visit(event.Actions, [&] { return printfmt::Sprintf("state %q event %q", state.Name, event.Name); });
    }
    for (const model::MessagesAccepted& group : state.MessagesAccepted) {
      for (const model::Handler& handler : group.Handlers) {
        visit(handler.Actions, [&] {
          return printfmt::Sprintf("state %q message %q handler %q", state.Name, group.Message, handler.Name);
        });
      }
    }
  }
  for (const model::MessagesAccepted& group : machine.MessagesAccepted) {
    for (const model::Handler& handler : group.Handlers) {
      visit(handler.Actions,
            [&] { return printfmt::Sprintf("machine-level message %q handler %q", group.Message, handler.Name); });
    }
  }
}

// Calls `visit(action, where)` for each action of the machine that `wanted(action)` accepts, in
// the walkers' order; a list's text is made once, for its first action visited.
template <class Wanted>
void VisitActions(const model::StateMachine& machine, const Wanted& wanted, const ActionVisitor& visit) {
  ForEachActionList(machine, [&](const std::vector<model::Action>& actions, const auto& where) {
    std::optional<std::string> text;
    for (const model::Action& action : actions) {
      if (!wanted(action)) continue;
      if (!text) text = where();
      visit(action, *text);
    }
  });
}

void VisitMachineActions(const model::Config& cfg, const auto& wanted, const MachineActionVisitor& visit) {
  for (size_t i = 0; i < cfg.StateMachines.size(); ++i) {
    const model::StateMachine& machine = cfg.StateMachines[i];
    const auto index = static_cast<model::MachineIdx>(i);
    VisitActions(machine, wanted,
                 [&](const model::Action& action, const std::string& where) { visit(machine, index, action, where); });
  }
}

bool AnyAction(const model::Action&) { return true; }

}  // namespace

void forEachActionInMachine(const model::StateMachine& machine, const ActionVisitor& visit) {
  VisitActions(machine, AnyAction, visit);
}

std::vector<const model::Action*> collectMachineActions(const model::StateMachine& machine) {
  std::vector<const model::Action*> actions;
  ForEachActionList(machine, [&](const std::vector<model::Action>& list, const auto&) {
    for (const model::Action& action : list) actions.push_back(&action);
  });
  return actions;
}

void forEachMachineAction(const model::Config& cfg, const MachineActionVisitor& visit) {
  VisitMachineActions(cfg, AnyAction, visit);
}

void forEachMachineAction(const model::Config& cfg, std::span<const model::ActionType> types,
                          const MachineActionVisitor& visit) {
  VisitMachineActions(
      cfg, [&](const model::Action& action) { return std::ranges::find(types, action.Type) != types.end(); }, visit);
}

}  // namespace ot::validate
