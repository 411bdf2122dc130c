#include "core/engine/model/machine.h"

namespace ot::model {

const State* StateMachine::GetState(std::string_view name) const {
  auto it = StateIndex.find(name);
  if (it == StateIndex.end() || it->second < 0 || it->second >= static_cast<StateIdx>(States.size())) {
    return nullptr;
  }
  return &States[static_cast<size_t>(it->second)];
}

std::pair<FieldIdx, bool> StateMachine::TrackedField() const {
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (Fields[i].Tracked) return {static_cast<FieldIdx>(i), true};
  }
  return {-1, false};
}

bool StateMachine::IsSeedMachine() const { return Spawn.has_value() || !LoadFile.empty(); }

}  // namespace ot::model
