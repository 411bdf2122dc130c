#include "core/engine/compile/validate/walkers.h"

#include "base/gofmt/gofmt.h"

namespace ot::validate {

void forEachActionInMachine(const model::StateMachine& machine, const ActionVisitor& visit) {
  for (const model::State& state : machine.States) {
    for (const model::Event& event : state.Events) {
      const std::string where = gofmt::Sprintf("state %q event %q", state.Name, event.Name);
      for (const model::Action& action : event.Actions) visit(action, where);
    }
    for (const model::MessagesAccepted& group : state.MessagesAccepted) {
      for (const model::Handler& handler : group.Handlers) {
        const std::string where =
            gofmt::Sprintf("state %q message %q handler %q", state.Name, group.Message, handler.Name);
        for (const model::Action& action : handler.Actions) visit(action, where);
      }
    }
  }
  for (const model::MessagesAccepted& group : machine.MessagesAccepted) {
    for (const model::Handler& handler : group.Handlers) {
      const std::string where = gofmt::Sprintf("machine-level message %q handler %q", group.Message, handler.Name);
      for (const model::Action& action : handler.Actions) visit(action, where);
    }
  }
}

std::vector<const model::Action*> collectMachineActions(const model::StateMachine& machine) {
  std::vector<const model::Action*> actions;
  forEachActionInMachine(machine, [&](const model::Action& action, const std::string&) { actions.push_back(&action); });
  return actions;
}

void forEachMachineAction(const model::Config& cfg, const MachineActionVisitor& visit) {
  for (size_t i = 0; i < cfg.StateMachines.size(); ++i) {
    const model::StateMachine& machine = cfg.StateMachines[i];
    const auto index = static_cast<model::MachineIdx>(i);
    forEachActionInMachine(
        machine, [&](const model::Action& action, const std::string& where) { visit(machine, index, action, where); });
  }
}

}  // namespace ot::validate
