// One machine's entities in columns: the live column set, its read snapshot, the per-row
// columns that have no snapshot copy, the segment metadata and the passive counts.
//
//   Archetype& a = *store.Archetype(0);
//   int64_t row = a.appendRow(idle);         // pending until activated
//   a.ActiveCount = a.TotalCount;            // (entity creation activates rows)
//   a.PassiveAt(row);                        // idle->PassiveOnEntry
//   Cells<double> xs = a.RangeFloats(0, 0, a.TotalCount);
//
// An archetype belongs to the partition that owns its machine: appends, swaps, writes, segment
// changes, snapshot and commit run only on that partition's task, so nothing here is locked.
// The column readers run on that task or while no turn runs. nextID is the only atomic field.
// Slots, rows and segments passed to the methods below must be in range unless a method says
// otherwise (the store's callers check handles first); an index out of range is a programming
// error.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/model/dimension.h"
#include "core/engine/model/machine.h"
#include "core/engine/store/cells.h"
#include "core/engine/store/columns.h"

namespace ot::store {

class ArchetypeEntityStore;
struct samplingPlan;

// Called when activating a spawned row moved a pending row of this archetype from `from` to
// `to` (see ArchetypeEntityStore::ActivateSpawnedRow).
using RowMovedHook = std::function<void(EntityHandle from, EntityHandle to)>;

// The live column set is the archetype itself (the `columns` base); `frames` says which set
// each read frame sees.
struct Archetype : columns {
  // Empty columns in the given layout for `machine`, which must outlive the archetype.
  Archetype(int64_t idx, const model::StateMachine* machine, bool segmented, ArchetypeEntityStore* store);
  // frames point into the archetype itself, so it never moves.
  Archetype(const Archetype&) = delete;
  Archetype& operator=(const Archetype&) = delete;

  int64_t idx = 0;  // the machine index, equal to the archetype's position in the store
  const model::StateMachine* Machine = nullptr;
  columns snap{};  // the read snapshot, filled by SnapshotPartition
  // Entry 0 is the snapshot frame, entry 1 the live frame. Both point at the live columns
  // except while a synchronous turn's snapshot is in force, when entry 0 points at snap.
  std::array<columns*, 2> frames{};
  int64_t PassiveCount = 0;        // rows (active or pending) whose passive flag is set
  std::atomic<int64_t> nextID{0};  // the last entity id handed out
  std::vector<int64_t> intInit{};  // the initial cell of each int slot
  std::vector<double> floatInit{};
  std::vector<DimensionIdx> dimInit{};
  model::SlotIdx idSlot = -1;  // int slot of the field "ID"; -1 without one
  // Interns this archetype's dimension texts; shared by the archetypes of one partition. Made
  // by the first interning when none is set.
  std::shared_ptr<model::DimensionRegistry> dimReg{};
  // The machine's sampling plan, built when the store's creators are made; null before.
  std::shared_ptr<const samplingPlan> sampling{};
  // Repoints the handles the owning partition keeps outside the store (its queued message
  // envelopes) when a row of this archetype moves; none until the run sets one.
  RowMovedHook onRowMoved{};

  // Per-row columns of the live set only (never part of a snapshot).
  std::vector<std::vector<std::vector<EntityHandle>>> CollColumns{};  // per collection slot, per row
  std::vector<Flag> Passive{};
  std::vector<std::vector<Segment<std::vector<EntityHandle>>>> CollSeg{};
  std::vector<Segment<Flag>> PassiveSeg{};
  std::vector<segMeta> SegMeta{};  // one per segment (segmented layout)

  int64_t CurrentTurn = 0;  // the owning partition's turn; ages count from it
  // Counts what may move the live columns of the flat layout: every append and every
  // reservation of rows. An address of those columns holds while the count is unchanged.
  uint64_t columnMoves = 0;
  ArchetypeEntityStore* store = nullptr;

  // The last entity id handed out; atomic, for the checkpoint writer and reader.
  int64_t NextID() const { return nextID.load(); }
  void SetNextID(int64_t value) { nextID.store(value); }

  size_t collSlots() const { return segmented ? CollSeg.size() : CollColumns.size(); }
  // Live cells that snapshot readers take from the live set too, and the passive flags, which
  // have no snapshot copy.
  int32_t& stateIdxAt(int64_t row) { return systemAt(row).stateIdx; }
  int32_t stateIdxAt(int64_t row) const { return systemAt(row).stateIdx; }
  Flag& passiveAt(int64_t row) { return cell(Passive, PassiveSeg, row); }
  std::vector<EntityHandle>& collAt(int64_t slot, int64_t row) { return cell(CollColumns, CollSeg, slot, row); }
  const std::vector<EntityHandle>& collAt(int64_t slot, int64_t row) const {
    return cell(CollColumns, CollSeg, slot, row);
  }

  // --- Rows -----------------------------------------------------------------------------

  // Appends one pending row in `state` (null for none) with the slots' initial cells, empty
  // references and collections, next wake and entry turn 0, and the state's passive-on-entry
  // flag; returns its row number. Entity creation is the only caller.
  int64_t appendRow(const model::State* state);
  // Appends `n` (> 0) such rows at once, as n appendRow calls would; returns the first one's
  // row number. A flat column grows once for all of them.
  int64_t appendRows(const model::State* state, int64_t n);
  // Makes room for `rows` rows in every live column of the flat layout, so that appends up to
  // that many rows move no cells; the segmented layout grows by segments and needs none. Never
  // shrinks a column.
  void reserveRows(int64_t rows);
  // Exchanges every live cell of rows i and j; in the segmented layout a passive row that
  // changes segment takes one unit of passiveCount with it. The snapshot is not touched.
  void swapRows(int64_t i, int64_t j);
  bool PassiveAt(int64_t row) const { return cell(Passive, PassiveSeg, row) != 0; }
  // PassiveCount from the flags (flat) or the segments' passiveCount (segmented); used after
  // a checkpoint restore.
  void RecomputePassiveCount();

  // --- Dimensions -----------------------------------------------------------------------

  // The registry's texts by index; empty without a registry. Valid until the next interning.
  std::span<const std::string> DimensionValues() const;
  // The registry's text; "dim#<index>" without a registry or for an index outside it.
  std::string resolveDimension(DimensionIdx index) const;

  // --- Column readers -------------------------------------------------------------------
  // Range readers take rows [lo, hi) with 0 <= lo <= hi <= TotalCount; gather readers one cell
  // per listed row, in list order. Flat range readers of int, float, dimension and reference
  // slots return a view of the live column; every other reader returns a list of its own. Rows of retired segments read
  // 0 through RangeInts and GatherInts (which accept dropped segments); the other readers must not be given rows of
  // dropped segments.

  Cells<int64_t> RangeInts(int64_t slot, int64_t lo, int64_t hi) const;
  Cells<double> RangeFloats(int64_t slot, int64_t lo, int64_t hi) const;
  Cells<DimensionIdx> RangeDimensions(int64_t slot, int64_t lo, int64_t hi) const;
  Cells<EntityHandle> RangeRefs(int64_t slot, int64_t lo, int64_t hi) const;
  Cells<int32_t> RangeStateIdx(int64_t lo, int64_t hi) const;
  Cells<int64_t> RangeNextWake(int64_t lo, int64_t hi) const;
  Cells<int64_t> RangeEntryTurn(int64_t lo, int64_t hi) const;
  Cells<Flag> RangePassive(int64_t lo, int64_t hi) const;
  // Per row a view of the row's live collection list (not a copy), valid until that list or
  // the archetype's rows change.
  std::vector<std::span<const EntityHandle>> RangeColls(int64_t slot, int64_t lo, int64_t hi) const;
  std::vector<int64_t> GatherInts(int64_t slot, std::span<const int64_t> rows) const;
  std::vector<double> GatherFloats(int64_t slot, std::span<const int64_t> rows) const;
  std::vector<DimensionIdx> GatherDimensions(int64_t slot, std::span<const int64_t> rows) const;
  std::vector<EntityHandle> GatherRefs(int64_t slot, std::span<const int64_t> rows) const;
  std::vector<int32_t> GatherStateIdx(std::span<const int64_t> rows) const;

  // The entity ids of the reference slot's target machine, row by row over all its rows;
  // nullopt without a store, for a slot out of range, a target outside the store or a target
  // machine without a field "ID".
  std::optional<Cells<int64_t>> ReferenceTargetIDs(int64_t slot) const;
  // Per row of the slot's target machine, whether its segment is retired; nullopt under the
  // same conditions as above (bar the "ID" field), for a flat target, or when no segment of
  // the target is retired.
  std::optional<std::vector<bool>> ReferenceTargetRetired(int64_t slot) const;

  // --- Segments -------------------------------------------------------------------------
  // A flat archetype has no segments. Operations that take a segment index ignore a flat
  // archetype and an index outside [0, SegmentCount()) (false, (0, false) or no change),
  // except SegmentRowRange.

  int64_t SegmentCount() const { return static_cast<int64_t>(SegMeta.size()); }
  bool Segmented() const { return segmented; }
  // [s << segShift, (s + 1) << segShift), not clipped to TotalCount and not checked against
  // SegmentCount; (0, 0) for a flat archetype or a negative s.
  std::pair<int64_t, int64_t> SegmentRowRange(int64_t s) const;
  // Open, and every one of its segSize rows active and passive.
  bool SegmentFlushable(int64_t s) const;
  void RetireSegment(int64_t s);
  // Releases the segment's live storage in every column and marks it retired and dropped;
  // passiveCount is kept. A snapshot taken earlier keeps its own reference to the cells.
  void DropSegment(int64_t s);
  bool SegmentRetired(int64_t s) const;
  bool SegmentDropped(int64_t s) const;
  // (passiveCount, frozen) for the checkpoint manifest.
  std::pair<int64_t, bool> SegmentMetaForCheckpoint(int64_t s) const;
  // Adds segCount(totalCount) open segments to an archetype that has none and sets TotalCount.
  // Stops the program on a flat archetype.
  void PrepareSegmentsForRestore(int64_t totalCount);
  void SetSegmentMetaForRestore(int64_t s, int64_t passiveCount, bool frozen);
  // Adds one open segment of zero cells to every column (a restore may add a dropped one, with
  // no storage, whose rows live only in the result dataset), or removes the last one.
  void growSegment(bool dropped = false);
  void shrinkSegment();

  // Points both frames at the live columns (ends a snapshot).
  void resetFrames() { frames = {this, this}; }
  // Whether `row`'s segment is retired; false for a flat archetype or a row beyond the
  // segment metadata.
  bool rowRetired(int64_t row) const {
    if (!segmented) return false;
    const int64_t s = row >> segShift;
    return s < SegmentCount() && SegMeta[static_cast<size_t>(s)].frozen;
  }

 private:
  void appendRowsFlat(const model::State* state, Flag passive, size_t n);
  void appendRowSegmented(const model::State* state, Flag passive);
};

// The field of that name: through the machine's FieldIndex when it has one, else the first
// field of that name in field order; -1 for none.
model::FieldIdx fieldNamed(const model::StateMachine& machine, std::string_view name);

// Stops the program: a broken invariant of the engine or of the compiled scenario.
[[noreturn]] void fatal(std::string_view message);

}  // namespace ot::store
