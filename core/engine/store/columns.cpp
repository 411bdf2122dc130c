#include "core/engine/store/columns.h"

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

}  // namespace

void columns::copyFrom(const columns& live, std::span<const segMeta> meta) {
  const int64_t n = live.ActiveCount;
  TotalCount = n;
  ActiveCount = n;
  segmented = live.segmented;
  if (!segmented) {
    copyFlatSlots(IntColumns, live.IntColumns, n);
    copyFlatSlots(FloatColumns, live.FloatColumns, n);
    copyFlatSlots(DimensionColumns, live.DimensionColumns, n);
    copyFlatSlots(RefColumns, live.RefColumns, n);
    copyFlatCells(System, live.System, n);
    return;
  }
  const int64_t nSeg = segCount(n);
  copySegFields(IntSeg, live.IntSeg, meta, nSeg);
  copySegFields(FloatSeg, live.FloatSeg, meta, nSeg);
  copySegFields(DimensionSeg, live.DimensionSeg, meta, nSeg);
  copySegFields(RefSeg, live.RefSeg, meta, nSeg);
  copySegs(SystemSeg, live.SystemSeg, meta, nSeg);
}

}  // namespace ot::store
