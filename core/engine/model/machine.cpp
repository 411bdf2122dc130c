/*
 * Answers lookups on a compiled machine by name or property, reporting "not found" as null or -1
 * instead of failing.
 */
#include "core/engine/model/machine.h"

namespace ot::model {

const State* StateMachine::GetState(std::string_view name) const {
  auto it = StateIndex.find(name);
  // An index entry outside States counts as not found, so the access below stays in range.
  if (it == StateIndex.end() || it->second < 0 || it->second >= static_cast<StateIdx>(States.size())) {
    return nullptr;
  }
  return &States[static_cast<size_t>(it->second)];
}

std::pair<FieldIdx, bool> StateMachine::TrackedField() const {
  // The first tracked field in field order wins.
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (Fields[i].Tracked) return {static_cast<FieldIdx>(i), true};
  }
  return {-1, false};
}

bool StateMachine::IsSeedMachine() const { return Spawn.has_value() || !LoadFile.empty(); }

FieldIdx ResolveField(const StateMachine& machine, std::string_view name) {
  // A non-empty index is final: a name it lacks gives -1 without a scan. Only a machine with no
  // index is searched field by field.
  if (!machine.FieldIndex.empty()) {
    auto it = machine.FieldIndex.find(name);
    return it == machine.FieldIndex.end() ? -1 : it->second;
  }
  for (size_t i = 0; i < machine.Fields.size(); ++i) {
    if (machine.Fields[i].Name == name) return static_cast<FieldIdx>(i);
  }
  return -1;
}

}  // namespace ot::model
