#include "core/engine/compile/validate/operation_lists.h"

namespace ot::validate {

void forEachOperationList(const model::Config& cfg, const std::function<void(const OperationList&)>& visit) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(machine.Name);
    for (const model::State& state : machine.States) {
      const provenance::ConfigPath state_path = machine_path.State(state.Name);
      for (const model::Event& event : state.Events) {
        visit({.Conditions = event.Conditions, .Actions = event.Actions, .Path = state_path.Event(event.Name)});
      }
      for (const model::MessagesAccepted& group : state.MessagesAccepted) {
        const provenance::ConfigPath group_path = state_path.Message(group.Message);
        for (const model::Handler& handler : group.Handlers) {
          visit(
              {.Conditions = handler.Conditions, .Actions = handler.Actions, .Path = group_path.Handler(handler.Name)});
        }
      }
    }
    for (const model::MessagesAccepted& group : machine.MessagesAccepted) {
      const provenance::ConfigPath group_path = machine_path.Message(group.Message);
      for (const model::Handler& handler : group.Handlers) {
        visit({.Conditions = handler.Conditions, .Actions = handler.Actions, .Path = group_path.Handler(handler.Name)});
      }
    }
  }
}

}  // namespace ot::validate
