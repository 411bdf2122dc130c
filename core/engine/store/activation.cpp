// Pending rows: bulk and single activation, the undo of a failed creation, and the reference
// and collection writes with the redirect that a moved row needs.
#include <algorithm>

#include "core/engine/store/entity_store.h"

namespace ot::store {
namespace {

size_t sz(int64_t n) { return static_cast<size_t>(n); }
int64_t i64(size_t n) { return static_cast<int64_t>(n); }

void activateAll(Archetype& a, std::vector<model::EntityHandle>& out) {
  for (int64_t row = a.ActiveCount; row < a.TotalCount; ++row) out.push_back({a.idx, row});
  a.ActiveCount = a.TotalCount;
}

// Cells hold only handles of their slot's machines, so only these slots can name a row of
// machine m; and a machine whose slots hold m's handles shares m's partition. Scanning no other
// slot keeps the redirect off the columns that other partitions' tasks are changing.
bool refSlotMayHold(const model::ReferenceSlot& slot, model::MachineIdx m) { return slot.EntityIdx == m; }
bool collSlotMayHold(const model::CollectionSlot& slot, model::MachineIdx m) {
  return std::ranges::find(slot.AllowedEntityIdxs, m) != slot.AllowedEntityIdxs.end();
}

}  // namespace

std::vector<model::EntityHandle> ArchetypeEntityStore::ActivatePending() {
  std::vector<model::EntityHandle> out;
  for (auto& a : archetypes_) activateAll(*a, out);
  return out;
}

std::vector<model::EntityHandle> ArchetypeEntityStore::ActivatePendingPartition(
    std::span<const model::MachineIdx> machines) {
  // The list is sized once: the first turn activates the whole seeded population.
  size_t pending = 0;
  for (const model::MachineIdx m : machines) {
    if (const store::Archetype* a = Archetype(m)) pending += sz(a->TotalCount - a->ActiveCount);
  }
  std::vector<model::EntityHandle> out;
  out.reserve(pending);
  for (const model::MachineIdx m : machines) {
    if (store::Archetype* a = Archetype(m)) activateAll(*a, out);
  }
  return out;
}

int64_t ArchetypeEntityStore::PendingCount() const {
  int64_t n = 0;
  for (const auto& a : archetypes_) n += a->TotalCount - a->ActiveCount;
  return n;
}

void ArchetypeEntityStore::ForEachPending(std::string_view machine,
                                          const std::function<void(model::EntityHandle, ArchetypeView)>& fn) {
  store::Archetype* a = Archetype(machineIdx(machine));
  if (a == nullptr) return;
  for (int64_t row = a->ActiveCount; row < a->TotalCount; ++row) fn({a->idx, row}, ArchetypeView{a, row});
}

SpawnActivation ArchetypeEntityStore::ActivateSpawnedRow(model::EntityHandle h) {
  store::Archetype* a = Archetype(h.MachineIdx);
  if (a == nullptr || h.Row < a->ActiveCount || h.Row >= a->TotalCount) return {.Activated = h};
  const int64_t first = a->ActiveCount;
  ++a->ActiveCount;
  if (h.Row == first) return {.Activated = h};
  a->swapRows(first, h.Row);
  const model::EntityHandle displacedOld{h.MachineIdx, first};
  const model::EntityHandle displacedNew{h.MachineIdx, h.Row};
  repointHandle(displacedOld, displacedNew);
  if (a->onRowMoved) a->onRowMoved(displacedOld, displacedNew);
  return {.Activated = displacedOld, .DisplacedOld = displacedOld, .DisplacedNew = displacedNew, .Moved = true};
}

void ArchetypeEntityStore::repointHandle(model::EntityHandle old, model::EntityHandle now) {
  for (auto& ap : archetypes_) {
    store::Archetype& a = *ap;
    const model::StateMachine& m = *a.Machine;
    for (size_t s = 0; s < m.ReferenceSlots.size() && s < a.refSlots(); ++s) {
      if (!refSlotMayHold(m.ReferenceSlots[s], old.MachineIdx)) continue;
      for (int64_t row = 0; row < a.TotalCount; ++row) {
        // Retired segments never change; skip each one whole.
        if (a.rowRetired(row)) {
          row = ((row >> segShift) + 1) * segSize - 1;
          continue;
        }
        model::EntityHandle& cell = a.refAt(i64(s), row);
        if (cell == old) cell = now;
      }
    }
    for (size_t s = 0; s < m.CollectionSlots.size() && s < a.collSlots(); ++s) {
      if (!collSlotMayHold(m.CollectionSlots[s], old.MachineIdx)) continue;
      for (int64_t row = 0; row < a.TotalCount; ++row) {
        if (a.rowRetired(row)) {
          row = ((row >> segShift) + 1) * segSize - 1;
          continue;
        }
        for (model::EntityHandle& child : a.collAt(i64(s), row)) {
          if (child == old) child = now;
        }
      }
    }
  }
}

void ArchetypeEntityStore::SetReference(model::EntityHandle h, int64_t slot, model::EntityHandle target) {
  store::Archetype* a = live(h);
  if (a == nullptr || slot < 0 || slot >= i64(a->refSlots())) return;
  a->refAt(slot, h.Row) = target;
}

void ArchetypeEntityStore::AppendToCollection(model::EntityHandle parent, int64_t slot, model::EntityHandle child) {
  store::Archetype* a = live(parent);
  if (a == nullptr || a->rowRetired(parent.Row) || slot < 0 || slot >= i64(a->collSlots())) return;
  a->collAt(slot, parent.Row).push_back(child);
}

void ArchetypeEntityStore::SetRowMovedHook(model::MachineIdx m, RowMovedHook hook) {
  archetypes_.at(sz(m))->onRowMoved = std::move(hook);
}

void ArchetypeEntityStore::removePending(model::EntityHandle h) {
  store::Archetype* a = Archetype(h.MachineIdx);
  if (a == nullptr || h.Row != a->TotalCount - 1 || h.Row < a->ActiveCount) return;
  const int64_t row = h.Row;
  const bool passive = a->PassiveAt(row);
  if (passive) --a->PassiveCount;
  if (!a->Segmented()) {
    for (size_t s = 0; s < a->IntColumns.size(); ++s) {
      if (a->systemInt(i64(s)) == nullptr) a->IntColumns[s].pop_back();
    }
    for (auto& c : a->FloatColumns) c.pop_back();
    for (auto& c : a->DimensionColumns) c.pop_back();
    for (auto& c : a->RefColumns) c.pop_back();
    for (auto& c : a->CollColumns) c.pop_back();
    a->Passive.pop_back();
    a->System.pop_back();
    --a->TotalCount;
    return;
  }
  const auto [seg, off] = segAddr(row);
  // A kept segment keeps the row's cells for the next append to overwrite; its collections,
  // which an append does not reset, are emptied here.
  for (size_t s = 0; s < a->collSlots(); ++s) a->collAt(i64(s), row).clear();
  if (passive) {
    a->passiveAt(row) = 0;
    --a->SegMeta[sz(seg)].passiveCount;
  }
  --a->TotalCount;
  if (off == 0) a->shrinkSegment();
}

}  // namespace ot::store
