/*
 * Fills evaluator registers from segmented columns, reads one field as a typed value, and walks a
 * path of references to its target. The walk reads its start in the reader's Own frame, switches
 * to Other after the first hop, and leaves handle checks to Frame. The register fill and the typed
 * read take row and field as given, without range checks.
 */
#include "core/engine/store/frame.h"

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"

namespace ot::store {

void Frame::badSelector(size_t sel) {
  fatal(printfmt::Sprintf("store.Frame: frame selector %d is neither snapshot (0) nor live (1)", static_cast<int>(sel)));
}

void RowCells::segmentRegisters(std::span<const model::ExprField> fields, uint64_t* regs) const {
  const model::FieldSlot* map = mapping_->data();
  const SegAddr at = segAddr(row_);
  const auto seg = static_cast<size_t>(at.seg);
  const std::vector<Segment<double>>* floats = c_->FloatSeg.data();
  const std::vector<Segment<int64_t>>* ints = c_->IntSeg.data();
  for (size_t i = 0; i < fields.size(); ++i) {
    const model::FieldSlot& s = map[static_cast<size_t>(fields[i].Field)];
    const auto slot = static_cast<size_t>(s.SliceIndex);
    // The slot number indexes the columns of its own type only, so float has to be settled first:
    // the same number given to systemInt or IntSeg would name an int column.
    if (s.ValueType == model::ValueTypeEnum::kFloat) {
      regs[i] = std::bit_cast<uint64_t>(floats[slot][seg][at.off]);
    } else if (c_->systemInt(s.SliceIndex) != nullptr) {
      regs[i] = static_cast<uint64_t>(c_->intAt(s.SliceIndex, row_));
    } else {
      regs[i] = static_cast<uint64_t>(ints[slot][seg][at.off]);
    }
  }
}

model::PayloadValue Frame::Value(const ArchetypeView& v, model::FieldIdx field) const {
  // Answered before the mapping is read, so the stored cell plays no part: with turn 10 and entry
  // turn 5 the result is 5 whatever the cell holds.
  if (field == v.arch->Machine->AgeIdx) return {.Kind = model::ValueTypeEnum::kInt, .I = DerivedAge(v)};
  const model::FieldSlot s = v.arch->Machine->FieldMapping[static_cast<size_t>(field)];
  const columns& c = cols(v);
  switch (s.ValueType) {
    case model::ValueTypeEnum::kInt:
      return {.Kind = s.ValueType, .I = c.intAt(s.SliceIndex, v.row)};
    case model::ValueTypeEnum::kFloat:
      return {.Kind = s.ValueType, .F = c.floatAt(s.SliceIndex, v.row)};
    case model::ValueTypeEnum::kDimension:
      return {.Kind = s.ValueType, .D = c.dimensionAt(s.SliceIndex, v.row)};
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return {.Kind = s.ValueType};
}

namespace {

// A handle as the log shows a record: its members named.
std::string HandleText(model::EntityHandle h) { return printfmt::Sprintf("{MachineIdx:%d Row:%d}", h.MachineIdx, h.Row); }

}  // namespace

Found Reader::ResolvePathTarget(model::EntityHandle h, const model::PathExpr& path) const {
  if (path.Hops.empty()) {
    // With no hops a failed lookup still returns h in Handle, so callers must test OK; a broken
    // walk returns an empty handle instead.
    const std::optional<ArchetypeView> v = Own().Access(h);
    return Found{.Handle = h, .View = v.value_or(ArchetypeView{}), .OK = v.has_value()};
  }
  model::EntityHandle cur = h;
  store::Frame frame = Own();
  for (const model::PathHop& hop : path.Hops) {
    const std::optional<model::EntityHandle> next = frame.Reference(cur, hop.RefSlotIdx);
    if (!next) {
      // An unset reference is an ordinary outcome on the turn loop's path: the handle texts
      // are built only when debug lines are written.
      if (log::Default().Enabled(log::Level::kDebug)) {
        log::Default().Debug("resolvePathTarget: unset reference mid-chain",
                             {{"entity", HandleText(h)}, {"hop_slot", hop.RefSlotIdx}, {"at_entity", HandleText(cur)}});
      }
      return Found{};
    }
    cur = *next;
    frame = Other();
  }
  // Reference checks the entity it reads from but not the one it yields, so the last target still
  // needs this lookup. Earlier targets were checked by the hop that followed them.
  const std::optional<ArchetypeView> v = frame.Access(cur);
  if (!v) return Found{};
  return Found{.Handle = cur, .View = *v, .OK = true};
}

}  // namespace ot::store
