// Column readers for the Arrow export and the checkpoint files.
#include "core/engine/store/archetype.h"
#include "core/engine/store/store.h"

#include <cassert>

namespace ot::store {
namespace {

size_t sz(int64_t n) { return static_cast<size_t>(n); }

// Rows [lo, hi) of one field column: a view of the flat list, or the segments' cells copied out.
// With zeroRetired, rows of retired segments read as zero cells (their storage may be gone).
template <class Flat, class T>
Cells<T> rangeOf(const Archetype& a, const Flat& flat, const std::vector<Segment<T>>& segs, int64_t lo, int64_t hi,
                 bool zeroRetired = false) {
  assert(0 <= lo && lo <= hi && hi <= a.TotalCount);
  // The flat layout has no segments to retire, so zeroRetired plays no part here. The result
  // borrows the column's storage and is only as durable as that column.
  if (!a.segmented) return Cells<T>::View(std::span<const T>(flat).subspan(sz(lo), sz(hi - lo)));
  // The vector starts out as zero cells, so a run skipped below for a retired segment reads as
  // zero without being written.
  std::vector<T> out(sz(hi - lo));
  for (int64_t row = lo; row < hi;) {
    const auto [seg, off] = segAddr(row);
    // Each pass copies up to the end of one segment. For rows 65,535 to 65,537 the first pass
    // takes min(2, 1) = 1 cell from segment 0, and the second takes min(1, 65,536) = 1 from
    // segment 1.
    const int64_t n = std::min(hi - row, segSize - off);
    // One test covers the whole run, because a run never leaves its segment. It has to come before
    // the pointer is formed, as a dropped segment holds null. A caller that leaves zeroRetired off
    // must keep dropped segments out of the range.
    if (!(zeroRetired && a.rowRetired(row))) {
      const T* cells = segs[sz(seg)].get() + off;
      std::copy(cells, cells + n, out.begin() + (row - lo));
    }
    row += n;
  }
  return Cells<T>::Owned(std::move(out));
}

// Reads the given rows one at a time in the order asked, so repeated rows give repeated cells. The
// rows are not range-checked here.
template <class Flat, class T>
std::vector<T> gatherOf(const Archetype& a, const Flat& flat, const std::vector<Segment<T>>& segs,
                        std::span<const int64_t> rows, bool zeroRetired = false) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const int64_t row : rows) {
    // The retired test runs first, so the cell of a segment whose storage is gone is never
    // touched.
    out.push_back(zeroRetired && a.rowRetired(row) ? T{} : a.cell(flat, segs, row));
  }
  return out;
}

// Rows [lo, hi) of one member of the system cells, copied out in either layout. With
// zeroRetired, rows of retired segments read as zero cells.
template <class T>
Cells<T> rangeOfSystem(const Archetype& a, T SystemCells::*member, int64_t lo, int64_t hi, bool zeroRetired = false) {
  assert(0 <= lo && lo <= hi && hi <= a.TotalCount);
  std::vector<T> out;
  out.reserve(sz(hi - lo));
  for (int64_t row = lo; row < hi; ++row) {
    // The member sits inside a SystemCells record, so its values are not next to each other in
    // memory and no span of T could view them. That is why even a flat archetype gets a copy here.
    out.push_back(zeroRetired && a.rowRetired(row) ? T{} : a.systemAt(row).*member);
  }
  return Cells<T>::Owned(std::move(out));
}

// Slot k of a per-slot column, or an empty list in the other layout.
template <class T>
const T& slotOf(const std::vector<T>& slots, int64_t k) {
  // A static, so that the reference handed back outlives the call. The readers pass both the flat
  // and the segmented list of a slot, and this stands in for the one the layout does not use.
  static const T kNone{};
  return slots.empty() ? kNone : slots[sz(k)];
}

}  // namespace

Cells<int64_t> Archetype::RangeInts(int64_t slot, int64_t lo, int64_t hi) const {
  // Slots kept in the system cells must be caught first: growSegment gives their IntSeg entries no
  // storage, so reading them below would go through null.
  if (int64_t SystemCells::*in = systemInt(slot)) return rangeOfSystem(*this, in, lo, hi, true);
  return rangeOf(*this, slotOf(IntColumns, slot), slotOf(IntSeg, slot), lo, hi, true);
}
// Unlike RangeInts, this does not zero retired rows. A segment that is retired but not dropped
// still gives its stored values, and a dropped one must stay out of the range. The same holds for
// the other Range readers below.
Cells<double> Archetype::RangeFloats(int64_t slot, int64_t lo, int64_t hi) const {
  return rangeOf(*this, slotOf(FloatColumns, slot), slotOf(FloatSeg, slot), lo, hi);
}
Cells<DimensionIdx> Archetype::RangeDimensions(int64_t slot, int64_t lo, int64_t hi) const {
  return rangeOf(*this, slotOf(DimensionColumns, slot), slotOf(DimensionSeg, slot), lo, hi);
}
Cells<EntityHandle> Archetype::RangeRefs(int64_t slot, int64_t lo, int64_t hi) const {
  return rangeOf(*this, slotOf(RefColumns, slot), slotOf(RefSeg, slot), lo, hi);
}
Cells<int32_t> Archetype::RangeStateIdx(int64_t lo, int64_t hi) const {
  return rangeOfSystem(*this, &SystemCells::stateIdx, lo, hi);
}
Cells<int64_t> Archetype::RangeNextWake(int64_t lo, int64_t hi) const {
  return rangeOfSystem(*this, &SystemCells::nextWake, lo, hi);
}
Cells<int64_t> Archetype::RangeEntryTurn(int64_t lo, int64_t hi) const {
  return rangeOfSystem(*this, &SystemCells::entryTurn, lo, hi);
}
Cells<Flag> Archetype::RangePassive(int64_t lo, int64_t hi) const {
  return rangeOf(*this, Passive, PassiveSeg, lo, hi);
}

// Only the outer vector is new. Each span points into the live list of its row, so adding to that
// list can move its buffer and leave the span dangling.
std::vector<std::span<const EntityHandle>> Archetype::RangeColls(int64_t slot, int64_t lo, int64_t hi) const {
  assert(0 <= lo && lo <= hi && hi <= TotalCount);
  std::vector<std::span<const EntityHandle>> out;
  out.reserve(sz(hi - lo));
  for (int64_t row = lo; row < hi; ++row) out.emplace_back(collAt(slot, row));
  return out;
}

std::vector<int64_t> Archetype::GatherInts(int64_t slot, std::span<const int64_t> rows) const {
  if (int64_t SystemCells::*in = systemInt(slot)) {
    std::vector<int64_t> out;
    out.reserve(rows.size());
    // The zero is chosen before systemAt is called, since DropSegment also releases the system
    // cells.
    for (const int64_t row : rows) out.push_back(rowRetired(row) ? 0 : systemAt(row).*in);
    return out;
  }
  return gatherOf(*this, slotOf(IntColumns, slot), slotOf(IntSeg, slot), rows, true);
}
std::vector<double> Archetype::GatherFloats(int64_t slot, std::span<const int64_t> rows) const {
  return gatherOf(*this, slotOf(FloatColumns, slot), slotOf(FloatSeg, slot), rows);
}
std::vector<DimensionIdx> Archetype::GatherDimensions(int64_t slot, std::span<const int64_t> rows) const {
  return gatherOf(*this, slotOf(DimensionColumns, slot), slotOf(DimensionSeg, slot), rows);
}
std::vector<EntityHandle> Archetype::GatherRefs(int64_t slot, std::span<const int64_t> rows) const {
  return gatherOf(*this, slotOf(RefColumns, slot), slotOf(RefSeg, slot), rows);
}
std::vector<int32_t> Archetype::GatherStateIdx(std::span<const int64_t> rows) const {
  std::vector<int32_t> out;
  out.reserve(rows.size());
  for (const int64_t row : rows) out.push_back(stateIdxAt(row));
  return out;
}

namespace {

// The archetype that reference slot `slot` of `a` points to; null without a store, for a slot
// out of range or a target outside the store.
const Archetype* referenceTarget(const Archetype& a, int64_t slot) {
  if (a.store == nullptr || slot < 0 || slot >= static_cast<int64_t>(a.Machine->ReferenceSlots.size())) {
    return nullptr;
  }
  return a.store->Archetype(a.Machine->ReferenceSlots[sz(slot)].EntityIdx);
}

}  // namespace

// An empty optional means there is no target or the target has no "ID" field; a target without
// rows still gives a value, with zero cells. IDs in retired segments read as 0, and
// ReferenceTargetRetired tells those rows from live ones. For a flat target the cells are a view,
// so appending to the target ends their validity.
std::optional<Cells<int64_t>> Archetype::ReferenceTargetIDs(int64_t slot) const {
  const Archetype* target = referenceTarget(*this, slot);
  if (target == nullptr) return std::nullopt;
  const model::FieldIdx id = fieldNamed(*target->Machine, "ID");
  if (id < 0) return std::nullopt;
  return target->RangeInts(target->Machine->FieldMapping[sz(id)].SliceIndex, 0, target->TotalCount);
}

// An empty optional means that no row is retired, which spares callers a list of false flags.
// Otherwise there is one flag for each row of the target, pending rows included.
std::optional<std::vector<bool>> Archetype::ReferenceTargetRetired(int64_t slot) const {
  const Archetype* target = referenceTarget(*this, slot);
  if (target == nullptr || !target->segmented) return std::nullopt;
  bool any = false;
  for (const segMeta& m : target->SegMeta) any = any || m.frozen;
  if (!any) return std::nullopt;
  std::vector<bool> retired(sz(target->TotalCount));
  for (int64_t row = 0; row < target->TotalCount; ++row) retired[sz(row)] = target->rowRetired(row);
  return retired;
}

}  // namespace ot::store
