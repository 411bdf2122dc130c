// The choice among a state's events once their conditions are known: first valid, or a draw over
// a probability row with or without a stay column.
#pragma once

#include <cstdint>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/selector.h"

namespace ot::reference {

struct Selection {
  int64_t Event = -1;                 // -1: the entity stays
  std::vector<double> Probabilities;  // the row the draw used (with a stay column only)
  double Roll = 0;
  int32_t Column = 0;
  bool Rolled = false;  // Roll and Column are reported
};

// `mask` holds one flag per event; `row` one weight per column of the selector.
Selection Select(random::Pcg& rng, model::SelectorKind kind, const std::vector<bool>& mask,
                 const std::vector<double>& row);

}  // namespace ot::reference
