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
#include <functional>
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
#include "core/engine/store/creator.h"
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

// What activating one spawned row did. When Moved, the pending entity that stood at
// DisplacedOld now stands at DisplacedNew, and Activated (equal to DisplacedOld) names the
// spawned entity. The store has redirected its own reference and collection cells and called
// the moved machine's RowMovedHook; every other holder of handles must repoint its own.
struct SpawnActivation {
  model::EntityHandle Activated{};
  model::EntityHandle DisplacedOld{};
  model::EntityHandle DisplacedNew{};
  bool Moved = false;

  // h, or DisplacedNew when h names the displaced row.
  model::EntityHandle Repointed(model::EntityHandle h) const { return Moved && h == DisplacedOld ? DisplacedNew : h; }
  // Repoints every handle of the list (an event's bindings, the entities it spawned so far).
  void Repoint(std::span<model::EntityHandle> handles) const {
    for (model::EntityHandle& h : handles) h = Repointed(h);
  }
};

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
  virtual std::vector<model::EntityHandle> ActivatePending() = 0;
  virtual std::vector<model::EntityHandle> ActivatePendingPartition(std::span<const model::MachineIdx> machines) = 0;
  virtual SpawnActivation ActivateSpawnedRow(model::EntityHandle handle) = 0;
  virtual void AppendToCollection(model::EntityHandle parent, int64_t slot, model::EntityHandle child) = 0;
  virtual void ForEachPending(std::string_view machine,
                              const std::function<void(model::EntityHandle, ArchetypeView)>& fn) = 0;
  virtual int64_t PendingCount() const = 0;
  virtual void SetReference(model::EntityHandle handle, int64_t slot, model::EntityHandle target) = 0;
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
  // Every archetype by machine index, for a loop that looks up many rows' archetypes and
  // knows their machine indexes are in range.
  std::span<const std::unique_ptr<store::Archetype>> Archetypes() const { return archetypes_; }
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

  // --- Creation, activation and references (creation.cpp, activation.cpp) --------------

  // The run's creators: the seed creator on stream (seed, 0), creator p on (seed, p + 1).
  // Builds every archetype's sampling plan from `cfg`, which must be the config the store's
  // machines belong to and outlive the store. Once per store: a second call, or a null
  // config, stops the program.
  Creators NewCreators(const model::Config* cfg, uint64_t seed, int64_t partitions);

  // Activates every pending row of every machine, in machine then row order; for callers that
  // run while no partition task runs.
  std::vector<model::EntityHandle> ActivatePending() override;
  // The same for the listed machines (a partition's), in list order.
  std::vector<model::EntityHandle> ActivatePendingPartition(std::span<const model::MachineIdx> machines) override;
  // Activates one pending row at once, keeping active rows contiguous: a row other than the
  // first pending one is swapped with it, and every reference cell and collection entry of
  // the store that named the displaced row is redirected. Only slots that may hold the moved
  // machine's handles are scanned (a reference slot whose target is that machine, a collection
  // admitting it), so other partitions' columns are neither read nor written. Then the
  // machine's RowMovedHook, when set, repoints the partition's queues. An invalid handle or a
  // row that is not pending changes nothing (Activated is the handle, Moved false). Runs on
  // the task of the partition owning the machine.
  SpawnActivation ActivateSpawnedRow(model::EntityHandle handle) override;
  // Appends child to the parent row's collection; ignored for an invalid parent, a parent in
  // a retired segment or a slot out of range. Duplicates stay.
  void AppendToCollection(model::EntityHandle parent, int64_t slot, model::EntityHandle child) override;
  // fn(handle, view) for each pending row of the machine in row order, reading the row count
  // again after each call (rows fn creates are visited too); an unknown name calls nothing.
  void ForEachPending(std::string_view machine,
                      const std::function<void(model::EntityHandle, ArchetypeView)>& fn) override;
  int64_t PendingCount() const override;
  // Stores target (the empty handle clears) in the row's reference cell; ignored for an
  // invalid handle, row or slot. The target's machine is not checked.
  void SetReference(model::EntityHandle handle, int64_t slot, model::EntityHandle target) override;
  // Sets the hook called when a row of machine m moves (while the run is built).
  void SetRowMovedHook(model::MachineIdx m, RowMovedHook hook);

  // Removes the last row of the handle's archetype when it is that handle's and pending: the
  // undo of a failed creation. Anything else is ignored.
  void removePending(model::EntityHandle handle);

  // The machine index of a name; -1 for none.
  model::MachineIdx machineIdx(std::string_view name) const {
    const auto it = machineIndex_.find(name);
    return it == machineIndex_.end() ? -1 : it->second;
  }

 private:
  store::Archetype* live(model::EntityHandle handle) const;
  // Redirects every cell that may hold a handle of old's machine and equals old.
  void repointHandle(model::EntityHandle old, model::EntityHandle now);
  model::PlainValue exportInt(const model::Field& field, int64_t cell) const;

  std::vector<const model::StateMachine*> machines_;
  MachineIndex machineIndex_;
  std::vector<std::unique_ptr<store::Archetype>> archetypes_;
  const TaxonomyMap* taxonomy_ = nullptr;
  std::shared_ptr<const model::CatalogMap> catalogs_;
  std::shared_ptr<const spatial::Environment> environment_;
  store::Layout layout_;
  bool creatorsMinted_ = false;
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
