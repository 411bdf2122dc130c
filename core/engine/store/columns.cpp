/*
 * Copies the active rows of one column set into another and, for the flat layout, builds a table
 * of raw cell addresses per field. copyFrom assigns the cells first and refreshes the table last,
 * because its pointers lead into those buffers and go stale when one is reallocated.
 */
#include "core/engine/store/columns.h"

#include <cstddef>

namespace ot::store {
namespace {

// The first n cells of `src` into `dst`, whose buffer is reused when its capacity suffices.
template <class T>
void copyFlatCells(LargeColumn<T>& dst, const LargeColumn<T>& src, int64_t n) {
  dst.assign(src.begin(), src.begin() + n);
}

template <class T>
void copyFlatSlots(std::vector<LargeColumn<T>>& dst, const std::vector<LargeColumn<T>>& src, int64_t n) {
  dst.resize(src.size());
  for (size_t slot = 0; slot < src.size(); ++slot) copyFlatCells(dst[slot], src[slot], n);
}

// Where the system cell `in` lies within a row's system cells.
size_t offsetOfSystemInt(int64_t SystemCells::*in) {
  // Any member other than age is taken to be turn, so pass only those two.
  return in == &SystemCells::age ? offsetof(SystemCells, age) : offsetof(SystemCells, turn);
}

}  // namespace

// Rows past ActiveCount are left behind: with 10 rows of which 6 are active, both counts of the
// copy are 6.
void columns::copyFrom(const columns& live, std::span<const segMeta> meta) {
  const int64_t n = live.ActiveCount;
  TotalCount = n;
  ActiveCount = n;
  segmented = live.segmented;
  ageSlot = live.ageSlot;
  turnSlot = live.turnSlot;
  FieldMap = live.FieldMap;
  if (!segmented) {
    // The age and turn slots' columns are empty: their cells come with the system cells.
    IntColumns.resize(live.IntColumns.size());
    for (size_t slot = 0; slot < IntColumns.size(); ++slot) {
      if (systemInt(static_cast<int64_t>(slot)) == nullptr) copyFlatCells(IntColumns[slot], live.IntColumns[slot], n);
    }
    copyFlatSlots(FloatColumns, live.FloatColumns, n);
    copyFlatSlots(DimensionColumns, live.DimensionColumns, n);
    copyFlatSlots(RefColumns, live.RefColumns, n);
    copyFlatCells(System, live.System, n);
    refreshFieldCells();
    return;
  }
  const int64_t nSeg = segCount(n);
  copySegFields(IntSeg, live.IntSeg, meta, nSeg);
  copySegFields(FloatSeg, live.FloatSeg, meta, nSeg);
  copySegFields(DimensionSeg, live.DimensionSeg, meta, nSeg);
  copySegFields(RefSeg, live.RefSeg, meta, nSeg);
  copySegs(SystemSeg, live.SystemSeg, meta, nSeg);
}

// Row r of a field lies at first + r * stride. Entries are in FieldMap order, one per field, so a
// dimension gets a null entry instead of being skipped.
void columns::refreshFieldCells() {
  FieldCells.clear();
  // A segmented column is not one contiguous run, so no single address and stride could describe
  // it.
  if (segmented || FieldMap == nullptr) return;
  FieldCells.reserve(FieldMap->size());
  for (const model::FieldSlot& f : *FieldMap) {
    const auto slot = static_cast<size_t>(f.SliceIndex);
    const char* cells = nullptr;
    size_t stride = sizeof(int64_t);  // an int or float column's cell
    switch (f.ValueType) {
      case model::ValueTypeEnum::kFloat:
        if (slot < FloatColumns.size()) cells = reinterpret_cast<const char*>(FloatColumns[slot].data());
        break;
      case model::ValueTypeEnum::kInt:
      case model::ValueTypeEnum::kAbsent:
        if (int64_t SystemCells::*in = systemInt(f.SliceIndex)) {
          if (!System.empty()) cells = reinterpret_cast<const char*>(System.data()) + offsetOfSystemInt(in);
          // Age and turn are interleaved in the system cells, so the next row's value is a whole
          // SystemCells further on.
          stride = sizeof(SystemCells);
        } else if (slot < IntColumns.size()) {
          cells = reinterpret_cast<const char*>(IntColumns[slot].data());
        }
        break;
      case model::ValueTypeEnum::kDimension:
        break;
    }
    FieldCells.push_back({.first = cells, .stride = stride});
  }
}

}  // namespace ot::store
