#include "core/engine/seedfile/column.h"

namespace ot::seedfile {

Column ClassifyColumn(const model::StateMachine& machine, std::string_view header) {
  if (header == "current_state" || header == "state") return {.Kind = ColumnKind::kState};
  if (header == "ID") return {.Kind = ColumnKind::kID};
  if (header == "StateMachine" || header == "instance_id") return {.Kind = ColumnKind::kIgnored};
  if (auto slot = machine.ReferenceIndex.find(header); slot != machine.ReferenceIndex.end()) {
    return {.Kind = ColumnKind::kReference, .Slot = slot->second};
  }
  // "<slot>_id" columns carry the referenced entity's id beside the slot's own column.
  constexpr std::string_view kIdSuffix = "_id";
  if (header.size() >= 3 && header.ends_with(kIdSuffix) &&
      machine.ReferenceIndex.contains(header.substr(0, header.size() - kIdSuffix.size()))) {
    return {.Kind = ColumnKind::kIgnored};
  }
  if (auto field = machine.FieldIndex.find(header); field != machine.FieldIndex.end()) {
    const model::FieldIdx idx = field->second;
    // A timestamp is stamped when the entity is created, never read from a file.
    if (machine.Fields[static_cast<size_t>(idx)].IsTimestamp) return {.Kind = ColumnKind::kIgnored};
    return {.Kind = ColumnKind::kField, .Field = idx};
  }
  return {.Kind = ColumnKind::kUnknown};
}

}  // namespace ot::seedfile
