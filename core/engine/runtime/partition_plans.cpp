#include "core/engine/runtime/partition_plans.h"

#include "core/engine/model/reads.h"

namespace ot::runtime {
namespace {

// The column of a flat set's float slot, or of its system cells. The set must hold at least
// one row.
HeldCells floatColumn(const HeldRows& held, store::columns& set, int64_t slot) {
  return held.Cells(&set.floatAt(slot, 0), sizeof(double));
}
HeldCells systemColumn(const HeldRows& held, store::columns& set) {
  return held.Cells(&set.systemAt(0), sizeof(store::SystemCells));
}

}  // namespace

HeldCells IntColumn(const HeldRows& held, store::columns& set, model::SlotIdx slot) {
  const size_t stride = set.systemInt(slot) != nullptr ? sizeof(store::SystemCells) : sizeof(int64_t);
  return held.Cells(&set.intAt(slot, 0), stride);
}

[[gnu::noinline]] void MakeRowFetch(RowFetch& f, store::Archetype& a, bool readsPassive, const FieldPrefetch& fields,
                                    const SendPrefetch& sends) {
  // The counts start again and the cells are overwritten up to them: no cell past a count is
  // read, and clearing the arrays cost more than the rest of the plan, which is made again at
  // every change of the machine's row count (each entity spawned).
  f.held = HeldRows(a);
  const HeldRows& held = f.held;
  f.rows = a.TotalCount;
  f.recipientSystem = {};
  f.snapshotCount = f.stepCount = f.refCount = f.recipientCount = 0;
  store::columns& snap = *a.frames[static_cast<size_t>(model::Frame::kSnapshot)];
  const bool ownSnapshot = &snap != &a;
  f.snapshotRows = snap.TotalCount;
  // Every snapshot cell is added before the first live one.
  const auto addSnapshot = [&](HeldCells c) {
    f.stepCells[f.stepCount++] = c;
    ++f.snapshotCount;
  };
  const auto addLive = [&](HeldCells c) { f.stepCells[f.stepCount++] = c; };
  if (f.snapshotRows > 0) {
    addSnapshot(systemColumn(held, snap));
    f.recipientSystem = systemColumn(held, snap);
    if (ownSnapshot) {
      for (size_t k = 0; k < fields.snapshotIntCount; ++k) addSnapshot(IntColumn(held, snap, fields.snapshotInts[k]));
      for (size_t s = 0; s < fields.floats; ++s) addSnapshot(floatColumn(held, snap, static_cast<int64_t>(s)));
    }
    for (size_t s = 0; s < sends.refs; ++s) {
      const HeldCells refs = held.Cells(&snap.refAt(static_cast<int64_t>(s), 0), sizeof(model::EntityHandle));
      addSnapshot(refs);
      f.refs[f.refCount++] = refs;
    }
  }
  if (f.rows == 0) return;
  if (ownSnapshot) addLive(systemColumn(held, a));
  if (readsPassive) addLive(held.Cells(a.Passive.data(), sizeof(store::Flag)));
  for (size_t k = 0; k < fields.liveIntCount; ++k) addLive(IntColumn(held, a, fields.liveInts[k]));
  for (size_t s = 0; s < fields.floats; ++s) addLive(floatColumn(held, a, static_cast<int64_t>(s)));
  for (size_t k = 0; k < sends.fieldCount; ++k) {
    const model::FieldSlot slot = sends.fields[k];
    switch (slot.ValueType) {
      case model::ValueTypeEnum::kInt:
        f.recipientCells[f.recipientCount++] = IntColumn(held, a, slot.SliceIndex);
        break;
      case model::ValueTypeEnum::kFloat:
        f.recipientCells[f.recipientCount++] = floatColumn(held, a, slot.SliceIndex);
        break;
      case model::ValueTypeEnum::kDimension:
        f.recipientCells[f.recipientCount++] =
            held.Cells(&a.dimensionAt(slot.SliceIndex, 0), sizeof(model::DimensionIdx));
        break;
      case model::ValueTypeEnum::kAbsent:
        break;
    }
  }
}

}  // namespace ot::runtime
