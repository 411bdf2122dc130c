/*
 * Keeps wake turns in a min-heap and checks each entry against the store only when it reaches the
 * root. A push never searches for an older entry: after pushes for 7 and 9 with the store at 9,
 * the entry for 7 is popped and dropped.
 */
#include "core/engine/runtime/queue/wake_heap.h"

#include "core/engine/runtime/queue/heap.h"
#include "core/engine/store/archetype.h"
#include "core/engine/store/entity_store.h"

namespace ot::queue {

bool EntryStale(const store::ArchetypeEntityStore& store, const WakeEntry& entry) {
  const store::Archetype* archetype = store.Archetype(entry.Handle.MachineIdx);
  if (archetype == nullptr || archetype->Machine == nullptr) return true;
  const int64_t row = entry.Handle.Row;
  // The range check comes before the row lookups below, so they never see a row outside the
  // archetype.
  if (row < 0 || row >= archetype->TotalCount) return true;
  if (archetype->rowRetired(row)) return true;
  if (archetype->PassiveAt(row)) return true;
  return archetype->nextWakeAt(row) != entry.When;
}

int64_t WakeHeap::NextDue(const store::ArchetypeEntityStore& store, int64_t now) {
  while (!items_.empty()) {
    const WakeEntry& root = items_.front();
    // Entries at or before `now` are popped here even when live, so PopDue for that turn has to
    // run first or their wakes are lost.
    if (root.When > now && !EntryStale(store, root)) return root.When;
    heap::Pop(items_);
  }
  return -1;
}

std::vector<WakeEntry>& WakeHeap::PopDue(const store::ArchetypeEntityStore& store, int64_t now,
                                         std::vector<WakeEntry>& buffer) {
  buffer.clear();
  while (!items_.empty() && items_.front().When <= now) {
    WakeEntry entry = heap::Pop(items_);
    if (!EntryStale(store, entry)) buffer.push_back(entry);
  }
  return buffer;
}

void WakeHeap::Push(model::EntityHandle handle, int64_t when) {
  heap::Push(items_, WakeEntry{.Handle = handle, .When = when});
}

void WakeHeap::Restore(std::span<const WakeEntry> entries) {
  items_.assign(entries.begin(), entries.end());
  heap::Heapify(items_);
}

}  // namespace ot::queue
