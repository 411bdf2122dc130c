/*
 * Builds the store's archetypes and answers operations on entity handles by resolving each handle
 * to an archetype and a row. Row access, the passive flag and state changes share one check of
 * machine index and row, whereas operations taking bare machine indexes use a bounds-checked
 * lookup that throws when out of range. Between a partition's snapshot and its commit, the
 * snapshot frame reads a copy while live rows go on changing.
 */
#include "core/engine/store/entity_store.h"

#include "base/printfmt/printfmt.h"
#include "core/engine/store/frame.h"

namespace ot::store {

std::unique_ptr<ArchetypeEntityStore> NewArchetypeEntityStore(store::Layout layout,
                                                              std::vector<const model::StateMachine*> machines,
                                                              MachineIndex index, const TaxonomyMap* taxonomy) {
  return std::make_unique<ArchetypeEntityStore>(std::move(layout), std::move(machines), std::move(index), taxonomy);
}

ArchetypeEntityStore::ArchetypeEntityStore(store::Layout layout, std::vector<const model::StateMachine*> machines,
                                           MachineIndex index, const TaxonomyMap* taxonomy)
    : machines_(std::move(machines)), machineIndex_(std::move(index)), taxonomy_(taxonomy), layout_(std::move(layout)) {
  // Checked before the flag below is derived, since any value other than segmented would otherwise
  // pass as flat.
  if (layout_ != LayoutFlat && layout_ != LayoutSegmented) {
    fatal(printfmt::Sprintf("store.NewArchetypeEntityStore: unknown layout %q", layout_));
  }
  const bool segmented = layout_ == LayoutSegmented;
  archetypes_.reserve(machines_.size());
  for (size_t i = 0; i < machines_.size(); ++i) {
    // The loop position becomes the archetype's machine index, so the order of machines must agree
    // with the indexes in the name map. Each archetype also receives this store's address.
    archetypes_.push_back(std::make_unique<store::Archetype>(static_cast<int64_t>(i), machines_[i], segmented, this));
  }
}

void ArchetypeEntityStore::SetDimensionRegistry(model::MachineIdx machine,
                                                std::shared_ptr<model::DimensionRegistry> registry) {
  archetypes_.at(static_cast<size_t>(machine))->dimReg = std::move(registry);
}

// The pointer is borrowed: the archetype's shared pointer keeps its share of the registry, and
// setting another registry drops that share.
model::DimensionRegistry* ArchetypeEntityStore::DimensionRegistryOf(model::MachineIdx machine) const {
  return archetypes_.at(static_cast<size_t>(machine))->dimReg.get();
}

void ArchetypeEntityStore::WireSharedDimensionRegistry(const std::shared_ptr<model::DimensionRegistry>& registry) {
  for (auto& a : archetypes_) a->dimReg = registry;
}

void ArchetypeEntityStore::SnapshotPartition(std::span<const model::MachineIdx> machines) {
  for (const model::MachineIdx m : machines) {
    store::Archetype& a = *archetypes_.at(static_cast<size_t>(m));
    a.snap.copyFrom(a, a.SegMeta);
    // The frame points into the archetype itself, which stays put because the store holds each one
    // through its own heap allocation.
    a.frames[0] = &a.snap;
  }
}

void ArchetypeEntityStore::CommitPartition(std::span<const model::MachineIdx> machines) {
  for (const model::MachineIdx m : machines) archetypes_.at(static_cast<size_t>(m))->resetFrames();
}

store::Archetype* ArchetypeEntityStore::live(model::EntityHandle handle) const {
  store::Archetype* a = Archetype(handle.MachineIdx);
  // With TotalCount 5, rows 0 to 4 pass and row 5 gives null. The null test must come first, as
  // the others read the archetype.
  if (a == nullptr || handle.Row < 0 || handle.Row >= a->TotalCount) return nullptr;
  return a;
}

ArchetypeView ArchetypeEntityStore::Access(model::EntityHandle handle) {
  store::Archetype* a = live(handle);
  if (a == nullptr) return {};
  return ArchetypeView{a, handle.Row};
}

int64_t ArchetypeEntityStore::Count(std::string_view machine) const {
  // An unknown name becomes index -1, for which the lookup returns null. Pending rows are not in
  // the result.
  const store::Archetype* a = Archetype(machineIdx(machine));
  return a == nullptr ? 0 : a->ActiveCount;
}

bool ArchetypeEntityStore::GetPassive(model::EntityHandle handle) const {
  const store::Archetype* a = live(handle);
  return a != nullptr && a->PassiveAt(handle.Row);
}

std::string ArchetypeEntityStore::MachineName(model::EntityHandle handle) const {
  // Only the machine index is checked, so a handle with an out-of-range row still yields its
  // machine's name.
  const store::Archetype* a = Archetype(handle.MachineIdx);
  return a == nullptr ? std::string() : a->Machine->Name;
}

void ArchetypeEntityStore::SetState(model::EntityHandle handle, const model::State* state) {
  store::Archetype* a = live(handle);
  if (a == nullptr) return;
  ArchetypeView{a, handle.Row}.SetState(state);
}

// The qualifier is needed because inside the class the plain name means this method, not the type.
store::Frame ArchetypeEntityStore::Frame(model::Frame sel) { return store::Frame(this, sel); }

store::Frames ArchetypeEntityStore::Frames() { return store::Frames(this); }

}  // namespace ot::store
