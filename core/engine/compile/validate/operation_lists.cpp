/*
 * Walks a config once and hands each event's and handler's conditions and actions to a visitor,
 * along with pointers to their owner. Which pointers are set decides the path built later, so the
 * walk and Path() must agree.
 */
#include "core/engine/compile/validate/operation_lists.h"

namespace ot::validate {

// Machine must be set. A null Group marks an event; otherwise the message and handler follow, as
// in Desk, Open, ping, late.
provenance::ConfigPath OperationList::Path() const {
  provenance::ConfigPath path = provenance::ConfigPath::Machine(Machine->Name);
  if (State != nullptr) path = path.State(State->Name);
  if (Group == nullptr) return path.Event(Name);
  return path.Message(Group->Message).Handler(Name);
}

// The spans, pointers and name refer into cfg, so a visitor may keep a list only while cfg lives
// unchanged.
void forEachOperationList(const model::Config& cfg, const std::function<void(const OperationList&)>& visit) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    for (const model::State& state : machine.States) {
      for (const model::Event& event : state.Events) {
        visit({.Conditions = event.Conditions, .Actions = event.Actions, .Machine = &machine, .State = &state,
               .Name = event.Name});
      }
      for (const model::MessagesAccepted& group : state.MessagesAccepted) {
        for (const model::Handler& handler : group.Handlers) {
          visit({.Conditions = handler.Conditions, .Actions = handler.Actions, .Machine = &machine, .State = &state,
                 .Group = &group, .Name = handler.Name});
        }
      }
    }
    // State stays null here, and each handler is visited once, not once per state.
    for (const model::MessagesAccepted& group : machine.MessagesAccepted) {
      for (const model::Handler& handler : group.Handlers) {
        visit({.Conditions = handler.Conditions, .Actions = handler.Actions, .Machine = &machine, .Group = &group,
               .Name = handler.Name});
      }
    }
  }
}

}  // namespace ot::validate
