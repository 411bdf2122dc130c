#include "core/engine/model/age_matrix.h"

#include <algorithm>

namespace ot::model {

int64_t AgeMatrix::AgeKeyAt(int64_t pos) const {
  if (Sparse()) return (*AgeKeys)[static_cast<size_t>(pos)];
  return pos;
}

AgeRow AgeMatrix::RowForAge(int64_t age) const {
  if (Rows.empty()) return {};
  const int64_t last = Len() - 1;
  int64_t pos = 0;
  if (Sparse()) {
    const auto& keys = *AgeKeys;
    for (size_t i = 0; i < keys.size() && keys[i] <= age; ++i) pos = static_cast<int64_t>(i);
    pos = std::min(pos, last);  // more keys than rows is a compiler fault; stay within the rows
  } else {
    pos = std::clamp<int64_t>(age, 0, last);
  }
  return {pos, &Rows[static_cast<size_t>(pos)]};
}

}  // namespace ot::model
