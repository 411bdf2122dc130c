/*
 * Finds an element's detail line under a caret by scanning its key and value offsets.
 */
#include "core/engine/model/provenance/element.h"

namespace ot::provenance {

std::optional<DetailCursor> Element::ResolveDetail(int64_t caret) const {
  if (Detail.empty()) return std::nullopt;
  int64_t best = -1;
  size_t cursor = 0;
  for (size_t i = 0; i < Detail.size(); ++i) {
    for (int64_t offset : {Detail[i].KeyByte, Detail[i].ValueByte}) {
      if (offset <= caret && offset >= best) {
        cursor = i;
        best = offset;
      }
    }
  }
  return DetailCursor{Detail, cursor};
}

}  // namespace ot::provenance
