// Choosing one event of a state (or one handler of a message) from its selector kind, the
// condition mask and the probability row that applies to the entity.
//
//   std::vector<double> scratch;                  // the partition's reusable work row
//   SelectionResult s = SelectInto(scratch, rng, model::SelectorKind::kProbabilisticWithStay,
//                                  mask, row);   // row: stay column, then one per event
//   if (s.EventIdx >= 0) fire(events[s.EventIdx]);
//
// Draws: first_valid_wins never draws; probabilistic_with_stay draws one uniform number for
// every non-empty row, even when every event is masked out or the weights sum to 0 (the stay
// is then certain); stayless_probabilistic draws only when the masked weights sum to more
// than 0. Keeping this exact keeps a run's random sequence independent of which events were
// valid.
#pragma once

#include <span>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/selector.h"

namespace ot::eval {

struct SelectionResult {
  int EventIdx = -1;                        // the chosen event; -1 for none or the stay
  std::span<const double> Probabilities{};  // the normalised row the draw used (with stay only)
  double Roll = 0;                          // the uniform number drawn
  int SelectedColumn = 0;                   // the chosen column, the stay column included
  bool Rolled = false;                      // Roll and SelectedColumn are meaningful
};

// `mask` has one flag per event (true when all its conditions hold). `buffer` is the work row:
// reused when its capacity reaches the row's length, otherwise resized. Under
// probabilistic_with_stay Probabilities points into `buffer`, so it is valid until the buffer
// is next used.
SelectionResult SelectInto(std::vector<double>& buffer, ot::random::Pcg& rng, model::SelectorKind kind,
                           std::span<const bool> mask, std::span<const double> row);

}  // namespace ot::eval
