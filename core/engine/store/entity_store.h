// The entity store of one run: one archetype per machine of the compiled scenario, in machine
// index order, and the store-level operations on entity handles.
//
// Handles and names that address nothing give empty results, never errors: Access gives the
// empty view, Count 0, GetPassive false, MachineName "", ExportFields nullopt, SetState does
// nothing. A handle is in the live columns when its machine index names an archetype and
// 0 <= row < that archetype's TotalCount (pending rows included).
//
// Thread safety: nothing is locked. The store's own fields (machines, index, archetype list,
// taxonomy, catalogs, environment) are written only while the run is built and read-only
// afterwards. During a run each partition's task works on its own machines' archetypes only;
// operations that start at one entity stay within its partition, so partitions may call them
// at once. A partition's SnapshotPartition and CommitPartition switch its archetypes' snapshot
// frame, so other tasks read its rows only while it runs no turn, after synchronising with it.
// ExportFields, Access and the frames are for the caller's task while no run is in progress, or
// for the partition that owns the entity.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/catalog.h"
#include "core/engine/model/dimension.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/message.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/store/archetype.h"
#include "core/engine/store/layout.h"
#include "core/engine/store/view.h"

namespace ot::store {

class Frame;
class Frames;

using MachineIndex = std::map<std::string, model::MachineIdx, std::less<>>;
using TaxonomyMap = std::map<std::string, model::TaxonomyDefinition>;

// A row found by a search or reached by a path: its handle and view, and whether it was found.
// Not found: the empty handle {-1, 0} and the empty view.
struct Found {
  model::EntityHandle Handle{};
  ArchetypeView View{};
  bool OK = false;
};

// A row's fields as plain values by key (FieldExport).
using FieldExport = std::map<std::string, model::PlainValue>;

// What the runtime, seeding and the experiment facade use of the store.
class EntityStore {
 public:
  virtual ~EntityStore() = default;
  virtual ArchetypeView Access(model::EntityHandle handle) = 0;
  virtual int64_t Count(std::string_view machine) const = 0;
  virtual std::optional<FieldExport> ExportFields(model::EntityHandle handle, bool includeSystem) const = 0;
  virtual Found FindByField(std::string_view machine, model::FieldIdx field, const model::PlainValue& value) = 0;
  virtual store::Frame Frame(model::Frame sel) = 0;
  virtual store::Frames Frames() = 0;
  virtual bool GetPassive(model::EntityHandle handle) const = 0;
  virtual std::string MachineName(model::EntityHandle handle) const = 0;
  virtual void SetState(model::EntityHandle handle, const model::State* state) = 0;
};

class ArchetypeEntityStore final : public EntityStore {
 public:
  // Use NewArchetypeEntityStore.
  ArchetypeEntityStore(store::Layout layout, std::vector<const model::StateMachine*> machines, MachineIndex index,
                       const TaxonomyMap* taxonomy);
  ArchetypeEntityStore(const ArchetypeEntityStore&) = delete;
  ArchetypeEntityStore& operator=(const ArchetypeEntityStore&) = delete;

  // --- Set-up, while the run is built ----------------------------------------------------
  void SetCatalogs(std::shared_ptr<const model::CatalogMap> catalogs) { catalogs_ = std::move(catalogs); }
  void SetEnvironment(std::shared_ptr<const spatial::Environment> environment) {
    environment_ = std::move(environment);
  }
  // One archetype's registry; the machine index must name an archetype.
  void SetDimensionRegistry(model::MachineIdx machine, std::shared_ptr<model::DimensionRegistry> registry);
  model::DimensionRegistry* DimensionRegistryOf(model::MachineIdx machine) const;
  // Gives every archetype the same registry.
  void WireSharedDimensionRegistry(const std::shared_ptr<model::DimensionRegistry>& registry);

  // The archetype of machine index i; null outside [0, ArchetypeCount()).
  store::Archetype* Archetype(model::MachineIdx i) const {
    if (i < 0 || i >= ArchetypeCount()) return nullptr;
    return archetypes_[static_cast<size_t>(i)].get();
  }
  int64_t ArchetypeCount() const { return static_cast<int64_t>(archetypes_.size()); }
  const store::Layout& Layout() const { return layout_; }

  // --- Read snapshots of one partition's machines (its task only) ------------------------
  // Copies each listed archetype's live columns into its snapshot and points its snapshot
  // frame there; writes from now on reach only the live frame.
  void SnapshotPartition(std::span<const model::MachineIdx> machines);
  // Points both frames of each listed archetype at the live columns again. The snapshot's
  // buffers stay for reuse by the next snapshot.
  void CommitPartition(std::span<const model::MachineIdx> machines);

  // --- EntityStore ------------------------------------------------------------------------
  ArchetypeView Access(model::EntityHandle handle) override;
  // The machine's live ActiveCount; 0 for an unknown name.
  int64_t Count(std::string_view machine) const override;
  // The row's fields as plain values read from the live columns; nullopt when the handle is
  // not in the live columns. Fields are keyed by name ("ID" as the entity id text, dimensions
  // as their text, location, taxonomy and catalog fields as their labels where known), system
  // fields only with includeSystem (which also adds "StateMachine"), and each reference slot
  // as "<slot>_id": the target's id text, "" for an empty or unreadable reference, no key when
  // the target machine has no field "ID".
  std::optional<FieldExport> ExportFields(model::EntityHandle handle, bool includeSystem) const override;
  // The first active row, in row order through the live frame, whose field equals `value`: an
  // int64 against the int cell, a double against the float cell (NaN never matches). A value of
  // any other kind matches nothing.
  Found FindByField(std::string_view machine, model::FieldIdx field, const model::PlainValue& value) override;
  // A reader of one frame; `sel` must be snapshot or live (anything else stops the program).
  store::Frame Frame(model::Frame sel) override;
  store::Frames Frames() override;
  bool GetPassive(model::EntityHandle handle) const override;
  std::string MachineName(model::EntityHandle handle) const override;
  // Sets the row's live state and state index; entering a passive-on-entry state sets the
  // passive flag (counted once). The flag is never cleared and the entry turn is not touched.
  void SetState(model::EntityHandle handle, const model::State* state) override;

  // The machine index of a name; -1 for none.
  model::MachineIdx machineIdx(std::string_view name) const {
    const auto it = machineIndex_.find(name);
    return it == machineIndex_.end() ? -1 : it->second;
  }

 private:
  store::Archetype* live(model::EntityHandle handle) const;
  model::PlainValue exportInt(const model::Field& field, int64_t cell) const;

  std::vector<const model::StateMachine*> machines_;
  MachineIndex machineIndex_;
  std::vector<std::unique_ptr<store::Archetype>> archetypes_;
  const TaxonomyMap* taxonomy_ = nullptr;
  std::shared_ptr<const model::CatalogMap> catalogs_;
  std::shared_ptr<const spatial::Environment> environment_;
  store::Layout layout_;
};

// A store of one archetype per machine, in machine index order; `layout` must be "flat" or
// "segmented" (anything else stops the program). The machines, and the taxonomy map when given,
// belong to the compiled scenario and must outlive the store. Catalogs, environment and
// dimension registries are set afterwards.
std::unique_ptr<ArchetypeEntityStore> NewArchetypeEntityStore(store::Layout layout,
                                                              std::vector<const model::StateMachine*> machines,
                                                              MachineIndex index,
                                                              const TaxonomyMap* taxonomy = nullptr);

}  // namespace ot::store
