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
  FieldMap = live.FieldMap;
  if (!segmented) {
    copyFlatSlots(IntColumns, live.IntColumns, n);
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

void columns::refreshFieldCells() {
  FieldCells.clear();
  if (segmented || FieldMap == nullptr) return;
  FieldCells.reserve(FieldMap->size());
  for (const model::FieldSlot& f : *FieldMap) {
    const auto slot = static_cast<size_t>(f.SliceIndex);
    const char* cells = nullptr;
    switch (f.ValueType) {
      case model::ValueTypeEnum::kFloat:
        if (slot < FloatColumns.size()) cells = reinterpret_cast<const char*>(FloatColumns[slot].data());
        break;
      case model::ValueTypeEnum::kInt:
      case model::ValueTypeEnum::kAbsent:
        if (slot < IntColumns.size()) cells = reinterpret_cast<const char*>(IntColumns[slot].data());
        break;
      case model::ValueTypeEnum::kDimension:
        break;
    }
    FieldCells.push_back(cells);
  }
}

}  // namespace ot::store
