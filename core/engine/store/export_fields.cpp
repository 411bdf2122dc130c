// Store-level search by field value and the export of one row's fields as plain values.
#include <cmath>

#include "core/engine/model/entity_id.h"
#include "core/engine/store/entity_store.h"
#include "core/engine/store/frame.h"

namespace ot::store {

using model::ValueTypeEnum;

// The alternative held by the value picks the column to read, and the field's own type is not
// checked, so an int64_t value needs an int field. Other alternatives, such as text or a bool,
// find nothing. Rows are tried in increasing order: scores 5, 9, 9 searched for 9 give row 1.
Found ArchetypeEntityStore::FindByField(std::string_view machine, model::FieldIdx field,
                                        const model::PlainValue& value) {
  const int64_t* wantInt = std::get_if<int64_t>(&value);
  const double* wantFloat = std::get_if<double>(&value);
  if (wantInt == nullptr && wantFloat == nullptr) return {};
  Found found;
  const store::Frame live = Frame(model::Frame::kLive);
  live.ForEach(machine, [&](model::EntityHandle h, ArchetypeView v) {
    // ForEach cannot be stopped early, so the remaining rows are still visited after a match; this
    // return keeps a later match from replacing the first.
    if (found.OK) return;
    // NaN compares unequal to everything, itself included.
    const bool match = wantInt != nullptr ? live.Int(v, field) == *wantInt : live.Float(v, field) == *wantFloat;
    if (match) found = Found{.Handle = h, .View = v, .OK = true};
  });
  return found;
}

// An int field's export value: the id text, a location's text, a taxonomy value's or catalog
// entry's label, or the number itself.
model::PlainValue ArchetypeEntityStore::exportInt(const model::Field& field, int64_t cell) const {
  if (field.Category == "location") return spatial::Format(environment_.get(), spatial::LocationID(cell));
  if (!field.TaxonomyName.empty() && taxonomy_ != nullptr) {
    const auto it = taxonomy_->find(field.TaxonomyName);
    // The cell is an index into the taxonomy's values: cell 1 gives the second label. A negative
    // cell or one past the end is exported as the bare number.
    if (it != taxonomy_->end() && cell >= 0 && cell < static_cast<int64_t>(it->second.Values.size())) {
      return it->second.Values[static_cast<size_t>(cell)];
    }
    return cell;
  }
  if (!field.CatalogName.empty() && field.Func == "random" && catalogs_ != nullptr) {
    // An empty label means the cell resolved to nothing, and the number is exported in its place.
    std::string label = model::ResolveCatalogValue(catalogs_.get(), cell, field);
    if (!label.empty()) return label;
    return cell;
  }
  return cell;
}

std::optional<FieldExport> ArchetypeEntityStore::ExportFields(model::EntityHandle handle, bool includeSystem) const {
  const store::Archetype* a = live(handle);
  if (a == nullptr) return std::nullopt;
  const model::StateMachine& m = *a->Machine;
  const int64_t row = handle.Row;
  FieldExport out;
  if (includeSystem) out["StateMachine"] = m.Name;
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    const model::Field& field = m.Fields[f];
    const bool isID = field.Name == "ID";
    // An ID field marked as a system field still passes, so a plain export identifies its row.
    if (field.IsSystem && !includeSystem && !isID) continue;
    const model::FieldSlot s = m.FieldMapping[f];
    switch (s.ValueType) {
      case ValueTypeEnum::kInt: {
        const int64_t cell = a->intAt(s.SliceIndex, row);
        out[field.Name] = isID ? model::PlainValue(model::FormatID(m.Name, cell)) : exportInt(field, cell);
        break;
      }
      case ValueTypeEnum::kFloat:
        out[field.Name] = a->floatAt(s.SliceIndex, row);
        break;
      case ValueTypeEnum::kDimension:
        out[field.Name] = a->resolveDimension(a->dimensionAt(s.SliceIndex, row));
        break;
      case ValueTypeEnum::kAbsent:
        break;
    }
  }
  // References as their targets' id texts, read in the live frame.
  const store::Frame liveFrame(this, model::Frame::kLive);
  for (size_t slot = 0; slot < m.ReferenceSlots.size(); ++slot) {
    const std::string key = m.ReferenceSlots[slot].Name + "_id";
    const model::EntityHandle ref = a->refAt(static_cast<int64_t>(slot), row);
    // An unset cell and a target that the live frame cannot read both end up as an empty string
    // under the key.
    const std::optional<ArchetypeView> target = ref.MachineIdx < 0 ? std::nullopt : liveFrame.Access(ref);
    if (!target) {
      out[key] = std::string();
      continue;
    }
    const model::StateMachine& tm = target->GetMachine();
    const model::FieldIdx id = fieldNamed(tm, "ID");
    // A target whose machine has no ID field leaves the key out altogether, which a caller can
    // tell from the empty string of an unset reference.
    if (id < 0) continue;
    out[key] = model::FormatID(tm.Name, liveFrame.Int(*target, id));
  }
  return out;
}

}  // namespace ot::store
