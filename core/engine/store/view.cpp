/*
 * Looks up a field's slot in the view's machine and writes the live cell in the column its value
 * type selects. Text becomes a registry index before it is stored, so dimension cells hold
 * indexes. Marking a row passive also keeps the passive counters in step with the flag.
 */
#include "core/engine/store/view.h"

namespace ot::store {

using model::ValueTypeEnum;

model::DimensionIdx ArchetypeView::InternDimension(std::string_view text) const {
  if (arch->dimReg == nullptr) arch->dimReg = model::NewDimensionRegistry();
  model::DimensionRegistry& reg = *arch->dimReg;
  // A registry restored from an empty list has no entry yet; index 0 is always the empty text.
  if (reg.Len() == 0) reg.Intern("");
  return reg.Intern(text);
}

void ArchetypeView::SetValue(model::FieldIdx field, const model::PayloadValue& value) const {
  const model::FieldSlot s = slot(field);
  // A payload of another kind is dropped here: an int payload of 4 sent to a float field leaves
  // that cell as it was.
  if (value.Kind != s.ValueType) return;
  switch (s.ValueType) {
    case ValueTypeEnum::kInt:
      arch->intAt(s.SliceIndex, row) = value.I;
      return;
    case ValueTypeEnum::kFloat:
      arch->floatAt(s.SliceIndex, row) = value.F;
      return;
    case ValueTypeEnum::kDimension:
      arch->dimensionAt(s.SliceIndex, row) = value.D;
      return;
    case ValueTypeEnum::kAbsent:
      return;
  }
}

void ArchetypeView::SetSeedValue(const model::SeedValue& value) const {
  const model::FieldSlot s = slot(value.Field);
  switch (s.ValueType) {
    case ValueTypeEnum::kInt:
      arch->intAt(s.SliceIndex, row) = value.Int;
      return;
    case ValueTypeEnum::kFloat:
      arch->floatAt(s.SliceIndex, row) = value.Float;
      return;
    case ValueTypeEnum::kDimension:
      arch->dimensionAt(s.SliceIndex, row) = InternDimension(value.Dimension);
      return;
    case ValueTypeEnum::kAbsent:
      return;
  }
}

void ArchetypeView::SetPassive() const {
  Flag& flag = arch->passiveAt(row);
  // Marking twice must not count twice, so a set flag ends the call before either counter moves.
  if (flag != 0) return;
  flag = 1;
  ++arch->PassiveCount;
  if (arch->segmented) ++arch->SegMeta[static_cast<size_t>(row >> segShift)].passiveCount;
}

}  // namespace ot::store
