#include "core/engine/compile/load/machine_state.h"

#include "core/engine/compile/load/declared_order.h"
#include "core/engine/model/authoring/state.h"
#include "core/engine/model/machine.h"

namespace ot::load {

std::vector<std::string> StateOrder(const std::map<std::string, authoring::RawState>& states,
                                    std::span<const std::string> declared) {
  return DeclaredOrder(declared, SortedKeys(states));
}

Status ConvertStates(const std::map<std::string, authoring::RawState>& states, std::span<const std::string> declared,
                     model::StateMachine& machine, model::Config& /*cfg*/, issue::Warnings& /*warnings*/) {
  for (const std::string& name : StateOrder(states, declared)) {
    const authoring::RawState& raw = states.at(name);
    model::State state;
    state.Name = name;
    state.Index = static_cast<model::StateIdx>(machine.States.size());
    state.Description = raw.description;
    state.PassiveOnEntry = raw.passive_on_entry;
    state.Terminal = raw.terminal;
    machine.StateIndex[name] = state.Index;
    machine.States.push_back(std::move(state));
  }
  return {};
}

}  // namespace ot::load
