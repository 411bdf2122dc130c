// The choice among a state's events once their conditions are known: first valid, or a draw over
// a probability row with or without a stay column.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/age_matrix.h"
#include "core/engine/model/selector.h"

namespace ot::reference {

struct Selection {
  int64_t Event = -1;                 // -1: the entity stays
  std::vector<double> Probabilities;  // the row the draw used (with a stay column only)
  double Roll = 0;
  int32_t Column = 0;
  bool Rolled = false;  // Roll and Column are reported
};

// The row of a matrix that applies at `age` and the key the decision log names it by: with age
// keys the row of the last key at or below the age (the first row below every key), else the
// row of that index, the last for greater ages. Empty for a matrix without rows.
struct AgeRow {
  std::vector<double> Row;
  std::optional<int64_t> Key;
};
AgeRow RowForAge(const model::AgeMatrix& matrix, int64_t age);

// `mask` holds one flag per event; `row` one weight per column of the selector.
Selection Select(random::Pcg& rng, model::SelectorKind kind, const std::vector<bool>& mask,
                 const std::vector<double>& row);

}  // namespace ot::reference
