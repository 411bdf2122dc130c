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

#include <array>
#include <cstddef>
#include <cstdint>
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

// The normalised weights of a two-column row under probabilistic_with_stay (the stay, then one
// event), as the selection makes them: the row's two entries, the event's taken as 0 when it is
// masked out, over their sum; with a zero sum the stay is certain. A state of one probabilistic
// event has this row, and its weights are the same at every step.
struct StayPair {
  std::array<double, 2> W{};
};

inline StayPair NormaliseStayPair(double stay, double event) {
  // 0 + stay + event, summed in the order the general selection sums its columns.
  double sum = 0;
  sum += stay;
  sum += event;
  if (sum != 0) return StayPair{.W = {stay / sum, event / sum}};
  return StayPair{.W = {1, event}};
}

// The selection that the roll r makes on normalised pair weights; Probabilities points at w.
inline SelectionResult SelectStayPair(const StayPair& w, double r) {
  double total = 0;
  total += w.W[0];
  int c = total <= r ? 1 : 0;
  total += w.W[1];
  if (total <= r) ++c;
  // Rounding left the whole total at or below r: the last positive column, else the stay.
  if (c == 2) c = w.W[1] > 0 ? 1 : 0;
  return SelectionResult{.EventIdx = c - 1, .Probabilities = w.W, .Roll = r, .SelectedColumn = c, .Rolled = true};
}

// The weights under probabilistic_with_stay of `row` (the stay column, then one per event)
// with the events of `mask` in force, into w (row.size() entries), as the selection divides
// them: each column in force over the sum of those columns from the stay on, a masked column
// or one beyond the mask as 0; with a zero sum, the stay 1 and the other columns as they are.
void WeighWithStay(std::span<const bool> mask, std::span<const double> row, std::span<double> w);

// The selections of a probabilistic_with_stay state whose rows and event count are fixed, made
// once per run: per row and per condition mask, the running totals of the weights that
// WeighWithStay makes, so that a step only draws its roll and counts the totals at or below
// it. Empty for a state of more than kMaxEvents events, a row of more than kMaxColumns
// columns, or an empty row (which draws nothing).
class StayTable {
 public:
  static constexpr size_t kMaxEvents = 4;
  static constexpr size_t kMaxColumns = 8;

  StayTable() = default;
  StayTable(std::span<const std::vector<double>> rows, size_t events);

  bool Empty() const { return choices_.empty(); }

  // The event that the roll r chooses on row `row` with the events whose bits are set in
  // `maskBits` in force (bit i: event i); -1 for the stay. As SelectInto's EventIdx for the
  // same mask, row and roll.
  int Select(size_t row, uint32_t maskBits, double r) const {
    const Choice& ch = choices_[(row << events_) | maskBits];
    size_t c = 0;
    for (size_t k = 0; k < ch.columns; ++k) c += ch.totals[k] <= r ? 1 : 0;
    if (c == ch.columns) c = ch.fallback;
    return static_cast<int>(c) - 1;
  }

 private:
  // One row under one mask: the running totals of its weights, and the column taken when
  // rounding left the whole total at or below the roll (the last positive one, else the stay).
  struct Choice {
    std::array<double, kMaxColumns> totals{};
    uint8_t columns = 0;
    uint8_t fallback = 0;
  };
  size_t events_ = 0;
  std::vector<Choice> choices_{};  // by row, then by mask bits
};

// `mask` has one flag per event (true when all its conditions hold). `buffer` is the work row:
// reused when its capacity reaches the row's length, otherwise resized. Under
// probabilistic_with_stay Probabilities points into `buffer`, so it is valid until the buffer
// is next used.
SelectionResult SelectInto(std::vector<double>& buffer, ot::random::Pcg& rng, model::SelectorKind kind,
                           std::span<const bool> mask, std::span<const double> row);

}  // namespace ot::eval
