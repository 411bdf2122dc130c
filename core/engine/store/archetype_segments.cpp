// Segments of the segmented layout: growth, retirement, release and restore.
#include "core/engine/store/archetype.h"

namespace ot::store {
namespace {

size_t sz(int64_t n) { return static_cast<size_t>(n); }

// A new segment of zero cells, or, for a dropped one, no storage at all.
template <class T>
void growOne(std::vector<Segment<T>>& segs, bool dropped) {
  // A dropped segment still takes its place as a null entry, so segment s stays at index s in the
  // list.
  segs.push_back(dropped ? Segment<T>{} : newSegment<T>());
}
template <class T>
void growSlots(std::vector<std::vector<Segment<T>>>& slots, bool dropped) {
  for (auto& segs : slots) growOne(segs, dropped);
}
template <class T>
void shrinkSlots(std::vector<std::vector<Segment<T>>>& slots) {
  for (auto& segs : slots) segs.pop_back();
}
template <class T>
void dropSlots(std::vector<std::vector<Segment<T>>>& slots, size_t s) {
  for (auto& segs : slots) segs[s].reset();
}

}  // namespace

// Every column list and SegMeta grow by one entry together. The shared index s used by the readers
// and by DropSegment depends on that.
void Archetype::growSegment(bool dropped) {
  // The age and turn slots' cells live in the system cells: their segments have no storage.
  for (size_t k = 0; k < IntSeg.size(); ++k)
    growOne(IntSeg[k], dropped || systemInt(static_cast<int64_t>(k)) != nullptr);
  growSlots(FloatSeg, dropped);
  growSlots(DimensionSeg, dropped);
  growSlots(RefSeg, dropped);
  growSlots(CollSeg, dropped);
  growOne(SystemSeg, dropped);
  growOne(PassiveSeg, dropped);
  // Dropped implies frozen, here as in DropSegment, so readers that zero retired rows never reach
  // for the missing storage.
  SegMeta.push_back(segMeta{.frozen = dropped, .dropped = dropped});
}

// Takes back the last growSegment in all lists. TotalCount is left alone, so the caller must keep
// it in step.
void Archetype::shrinkSegment() {
  if (SegMeta.empty()) return;
  shrinkSlots(IntSeg);
  shrinkSlots(FloatSeg);
  shrinkSlots(DimensionSeg);
  shrinkSlots(RefSeg);
  shrinkSlots(CollSeg);
  SystemSeg.pop_back();
  PassiveSeg.pop_back();
  SegMeta.pop_back();
}

std::pair<int64_t, int64_t> Archetype::SegmentRowRange(int64_t s) const {
  if (!segmented || s < 0) return {0, 0};
  // Segment 1 gives rows 65,536 to 131,072, end excluded. The end is not cut to TotalCount.
  return {s << segShift, (s + 1) << segShift};
}

bool Archetype::SegmentFlushable(int64_t s) const {
  if (!segmented || s < 0 || s >= SegmentCount()) return false;
  const segMeta& m = SegMeta[sz(s)];
  // Pending rows may already count as passive, so a full passiveCount is not enough: ActiveCount
  // must also reach the segment's end, 65,536 for segment 0.
  return !m.frozen && !m.dropped && ActiveCount >= ((s + 1) << segShift) && m.passiveCount == segSize;
}

void Archetype::RetireSegment(int64_t s) {
  if (!segmented || s < 0 || s >= SegmentCount()) return;
  // Only the flag changes; the storage stays until DropSegment.
  SegMeta[sz(s)].frozen = true;
}

void Archetype::DropSegment(int64_t s) {
  if (!segmented || s < 0 || s >= SegmentCount() || SegMeta[sz(s)].dropped) return;
  const size_t k = sz(s);
  // Resetting gives up this archetype's reference. A snapshot sharing the segment keeps the cells
  // alive.
  dropSlots(IntSeg, k);
  dropSlots(FloatSeg, k);
  dropSlots(DimensionSeg, k);
  dropSlots(RefSeg, k);
  dropSlots(CollSeg, k);
  SystemSeg[k].reset();
  PassiveSeg[k].reset();
  SegMeta[k].frozen = true;
  SegMeta[k].dropped = true;
}

bool Archetype::SegmentRetired(int64_t s) const {
  return segmented && s >= 0 && s < SegmentCount() && SegMeta[sz(s)].frozen;
}

bool Archetype::SegmentDropped(int64_t s) const {
  return segmented && s >= 0 && s < SegmentCount() && SegMeta[sz(s)].dropped;
}

std::pair<int64_t, bool> Archetype::SegmentMetaForCheckpoint(int64_t s) const {
  if (!segmented || s < 0 || s >= SegmentCount()) return {0, false};
  // An unretired segment without passive rows gives the same pair as a bad index.
  return {SegMeta[sz(s)].passiveCount, SegMeta[sz(s)].frozen};
}

void Archetype::PrepareSegmentsForRestore(int64_t totalCount) {
  if (!segmented) fatal("PrepareSegmentsForRestore: archetype is not segmented");
  // Segments are added to those already held, so this expects an archetype that has none. It must
  // run before SetSegmentMetaForRestore, which ignores segments that do not exist yet.
  for (int64_t n = segCount(totalCount); n > 0; --n) growSegment();
  TotalCount = totalCount;
}

void Archetype::SetSegmentMetaForRestore(int64_t s, int64_t passiveCount, bool frozen) {
  if (!segmented || s < 0 || s >= SegmentCount()) return;
  SegMeta[sz(s)].passiveCount = passiveCount;
  SegMeta[sz(s)].frozen = frozen;
}

}  // namespace ot::store
