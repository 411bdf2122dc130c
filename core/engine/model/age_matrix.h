// Age-keyed probability rows of a state or message group.
//
//   AgeMatrix m{.Rows = {r0, r1, r2}, .AgeKeys = std::vector<int64_t>{0, 10, 20}};
//   m.RowForAge(15);   // {.Pos = 1, .Row = &m.Rows[1]}
//   m.RowForAge(99);   // {.Pos = 2, ...}
//
// Without age keys, row i applies to age i and the last row to every older age. With age keys
// (one per row, ascending), row i applies from the i-th key up to the next key.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/model/distribution.h"

namespace ot::model {

// The row in force for an age: its position and a pointer into the matrix's rows, or -1 and
// null for a matrix without rows.
struct AgeRow {
  int64_t Pos = -1;
  const ProbabilityDistribution* Row = nullptr;
};

struct AgeMatrix {
  std::vector<ProbabilityDistribution> Rows{};      // normalised
  std::optional<std::vector<int64_t>> AgeKeys{};    // present only for age brackets
  std::vector<ProbabilityDistribution> Authored{};  // the rows as written

  int64_t Len() const { return static_cast<int64_t>(Rows.size()); }
  bool Empty() const { return Rows.empty(); }
  // The age-key list is present, even when it is empty.
  bool Sparse() const { return AgeKeys.has_value(); }
  // The age key at row position `pos` of a sparse matrix; `pos` itself otherwise.
  int64_t AgeKeyAt(int64_t pos) const;
  // Sparse: the last row whose key is at most `age` (row 0 below the first key). Dense: row
  // `age` held within the rows. Allocation-free.
  AgeRow RowForAge(int64_t age) const;
};

}  // namespace ot::model
