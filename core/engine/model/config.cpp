/*
 * Finds a machine by name, bounds-checking the table's index; the pointer returned refers into
 * this config's own StateMachines.
 */
#include "core/engine/model/config.h"

namespace ot::model {

const StateMachine* Config::GetStateMachine(std::string_view name) const {
  auto it = StateMachineIndex.find(name);
  if (it == StateMachineIndex.end() || it->second < 0 || it->second >= static_cast<MachineIdx>(StateMachines.size())) {
    return nullptr;
  }
  return &StateMachines[static_cast<size_t>(it->second)];
}

}  // namespace ot::model
