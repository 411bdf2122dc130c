// The column set of one read frame: the live columns of an archetype, or its read snapshot.
//
//   columns snap;
//   snap.copyFrom(live, arch.SegMeta);   // active rows only; retired segments shared
//   double x = snap.floatAt(slot, row);  // flat or segmented, by the set's layout
//
// A column set holds the cells that a snapshot copies: int, float, dimension and reference
// slots, and per row its system cells (state, next wake, entry turn, state index, and the
// cells of the age and turn fields). Only the lists of the set's layout are filled; the others
// stay empty. Not thread-safe: a set belongs to one partition's task.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/model/field.h"
#include "core/engine/model/index.h"
#include "core/engine/model/message.h"
#include "core/engine/model/state.h"
#include "core/engine/store/large_pages.h"
#include "core/engine/store/layout.h"

namespace ot::store {

using model::DimensionIdx;
using model::EntityHandle;

// The state of one segment (segmented layout only). Open: both flags clear. Retired (frozen):
// its rows were written out and no longer change. Dropped: its storage is released; its entry
// keeps its place so that row numbers do not move.
struct segMeta {
  int64_t passiveCount = 0;  // rows of the segment whose passive flag is set
  bool frozen = false;
  bool dropped = false;
};

// The cells of one row that an entity step reads or writes, side by side: a step over a
// shuffled worklist finds them in one cache line instead of one line per column. That holds
// the cells of the machine's age and turn fields ("Age" and "TurnNumber"), which every step
// writes: their int slots keep no column of their own, and the int readers by slot read them
// here (columns::intAt, the range and gather readers, the register fill). A machine without
// those fields leaves the two cells unread. The state index is read from the live set only; a
// snapshot's copy of it is never read. The passive flags stay a column of their own
// (Archetype::Passive): a byte per row stays in cache where the worklist compaction reads them
// in the order of the last turn's shuffle.
struct alignas(64) SystemCells {
  const model::State* state = nullptr;  // null for a row without state
  int64_t nextWake = 0;
  int64_t entryTurn = 0;
  int32_t stateIdx = -1;  // -1 for a row without state
  int64_t age = 0;        // the age field's cell
  int64_t turn = 0;       // the turn field's cell
};
// Aligned to a cache line, so that no row's cells straddle two lines.
static_assert(sizeof(SystemCells) == 64, "one row's system cells fill one cache line");

struct columns {
  int64_t TotalCount = 0;   // rows, active and pending
  int64_t ActiveCount = 0;  // rows [0, ActiveCount) are active, the rest up to TotalCount pending
  bool segmented = false;
  // The int slots of the machine's age and turn fields, whose cells are the system cells' age
  // and turn; -1 without the field. Their IntColumns entries stay empty, and their IntSeg
  // entries hold one null segment per segment.
  model::SlotIdx ageSlot = -1;
  model::SlotIdx turnSlot = -1;

  // Flat layout: per slot one cell per row. Large columns sit in large pages: the steps of a
  // shuffled worklist read and write their cells at random rows.
  std::vector<LargeColumn<int64_t>> IntColumns{};
  std::vector<LargeColumn<double>> FloatColumns{};
  std::vector<LargeColumn<DimensionIdx>> DimensionColumns{};
  std::vector<LargeColumn<EntityHandle>> RefColumns{};
  LargeColumn<SystemCells> System{};

  // Segmented layout: the same columns as lists of segments.
  std::vector<std::vector<Segment<int64_t>>> IntSeg{};
  std::vector<std::vector<Segment<double>>> FloatSeg{};
  std::vector<std::vector<Segment<DimensionIdx>>> DimensionSeg{};
  std::vector<std::vector<Segment<EntityHandle>>> RefSeg{};
  std::vector<Segment<SystemCells>> SystemSeg{};

  // The machine's field mapping (by FieldIdx: value type and slot), which must outlive the set;
  // null until the set is laid out.
  const std::vector<model::FieldSlot>* FieldMap = nullptr;
  // Flat layout: per field (by FieldIdx) the first cell of its int or float column and the
  // distance between rows' cells (a column's cell size, or a system cell's row size), null
  // for a dimension field, so that an expression's register fill reads each register with one
  // load whatever the field's type (a register holds the cell's 8 bytes either way). Empty in
  // the segmented layout. Every change that can move a flat int or float column or the system
  // cells refreshes it (refreshFieldCells).
  struct FieldCell {
    const char* first = nullptr;
    size_t stride = 0;
  };
  std::vector<FieldCell> FieldCells{};

  // The number of slots of each kind, in the set's layout.
  size_t intSlots() const { return segmented ? IntSeg.size() : IntColumns.size(); }
  size_t floatSlots() const { return segmented ? FloatSeg.size() : FloatColumns.size(); }
  size_t dimensionSlots() const { return segmented ? DimensionSeg.size() : DimensionColumns.size(); }
  size_t refSlots() const { return segmented ? RefSeg.size() : RefColumns.size(); }

  // Cell readers by slot and row. The row must lie below TotalCount and, segmented, in a
  // segment that still has storage.
  int64_t intAt(int64_t slot, int64_t row) const {
    if (int64_t SystemCells::*in = systemInt(slot)) return systemAt(row).*in;
    return cell(IntColumns, IntSeg, slot, row);
  }
  double floatAt(int64_t slot, int64_t row) const { return cell(FloatColumns, FloatSeg, slot, row); }
  DimensionIdx dimensionAt(int64_t slot, int64_t row) const { return cell(DimensionColumns, DimensionSeg, slot, row); }
  EntityHandle refAt(int64_t slot, int64_t row) const { return cell(RefColumns, RefSeg, slot, row); }
  const SystemCells& systemAt(int64_t row) const { return cell(System, SystemSeg, row); }
  const model::State* stateAt(int64_t row) const { return systemAt(row).state; }
  int64_t nextWakeAt(int64_t row) const { return systemAt(row).nextWake; }
  int64_t entryTurnAt(int64_t row) const { return systemAt(row).entryTurn; }

  // The same cells for writing.
  int64_t& intAt(int64_t slot, int64_t row) {
    if (int64_t SystemCells::*in = systemInt(slot)) return systemAt(row).*in;
    return cell(IntColumns, IntSeg, slot, row);
  }
  double& floatAt(int64_t slot, int64_t row) { return cell(FloatColumns, FloatSeg, slot, row); }
  DimensionIdx& dimensionAt(int64_t slot, int64_t row) { return cell(DimensionColumns, DimensionSeg, slot, row); }
  EntityHandle& refAt(int64_t slot, int64_t row) { return cell(RefColumns, RefSeg, slot, row); }
  SystemCells& systemAt(int64_t row) { return cell(System, SystemSeg, row); }
  const model::State*& stateAt(int64_t row) { return systemAt(row).state; }
  int64_t& nextWakeAt(int64_t row) { return systemAt(row).nextWake; }
  int64_t& entryTurnAt(int64_t row) { return systemAt(row).entryTurn; }

  // The cell of an int slot that has a column of its own (any but the age and turn slots),
  // without intAt's test for those two: for the prefetches of planned slots, which leave them
  // out.
  const int64_t& columnIntAt(int64_t slot, int64_t row) const { return cell(IntColumns, IntSeg, slot, row); }

  // The system cell that holds int slot `slot` (the age or turn field's), or null for a slot
  // with a column of its own.
  int64_t SystemCells::*systemInt(int64_t slot) const {
    if (slot == ageSlot) return &SystemCells::age;
    if (slot == turnSlot) return &SystemCells::turn;
    return nullptr;
  }

  // The cell of `row` in a per-slot column (flat: column[slot][row]; segmented:
  // column[slot][row >> segShift][row & segMask]), and in a per-row column.
  template <class Flat, class Segs>
  auto cell(Flat& flat, Segs& segs, int64_t slot, int64_t row) const -> decltype(flat[0][0]) {
    assert(slot >= 0 && row >= 0);
    if (!segmented) return flat[static_cast<size_t>(slot)][static_cast<size_t>(row)];
    return segs[static_cast<size_t>(slot)][static_cast<size_t>(row >> segShift)][row & segMask];
  }
  template <class Flat, class Segs>
  auto cell(Flat& flat, Segs& segs, int64_t row) const -> decltype(flat[0]) {
    assert(row >= 0);
    if (!segmented) return flat[static_cast<size_t>(row)];
    return segs[static_cast<size_t>(row >> segShift)][row & segMask];
  }

  // Fills this set (the snapshot) from the live set: the live ActiveCount rows only (pending
  // rows never enter a snapshot). Flat columns are copied into this set's own buffers, reused
  // when large enough; segments that `meta` marks frozen are shared with the live set, the
  // others copied. Passive flags and collections are not copied, and the copied state indexes
  // are not read: snapshot readers take them from the live columns.
  void copyFrom(const columns& live, std::span<const segMeta> meta);

  // Rebuilds FieldCells from FieldMap, the flat int and float columns and the system cells;
  // clears it in the segmented layout or without a mapping.
  void refreshFieldCells();
};

// Copies one segment list (one column) for a snapshot: `dst` becomes exactly nSeg segments;
// a segment that `meta` marks frozen is shared with `src`, any other is copied into dst's own
// buffer; a segment without storage (those of the age and turn slots) stays without. A buffer
// that dst shares with anything else (a frozen segment it took earlier) is never written; it
// is replaced by a fresh one.
template <class T>
void copySegs(std::vector<Segment<T>>& dst, const std::vector<Segment<T>>& src, std::span<const segMeta> meta,
              int64_t nSeg) {
  assert(nSeg <= static_cast<int64_t>(src.size()) && nSeg <= static_cast<int64_t>(meta.size()));
  dst.resize(static_cast<size_t>(nSeg));
  for (size_t s = 0; s < dst.size(); ++s) {
    if (meta[s].frozen || src[s] == nullptr) {
      dst[s] = src[s];
      continue;
    }
    // use_count is exact here: every owner of these segments lives on this partition's task.
    if (dst[s] == nullptr || dst[s].use_count() != 1) dst[s] = newSegment<T>();
    std::copy_n(src[s].get(), segSize, dst[s].get());
  }
}

// copySegs for every slot of a segmented field column (per slot, per segment): dst gets as
// many slots as src, reusing the slot lists it has. Returns dst.
template <class T>
std::vector<std::vector<Segment<T>>>& copySegFields(std::vector<std::vector<Segment<T>>>& dst,
                                                    const std::vector<std::vector<Segment<T>>>& src,
                                                    std::span<const segMeta> meta, int64_t nSeg) {
  dst.resize(src.size());
  for (size_t slot = 0; slot < src.size(); ++slot) copySegs(dst[slot], src[slot], meta, nSeg);
  return dst;
}

}  // namespace ot::store
