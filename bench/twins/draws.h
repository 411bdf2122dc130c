// The engine's draws that every twin repeats by hand: the turn's shuffle of the step list,
// event selection with a stay column, and the lookup of an age-keyed probability row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "base/random/uniform.h"

namespace ot::twins {

// Fisher-Yates from the back: for i = n - 1 down to 1, swap i with a uniform j in [0, i].
template <typename T>
void Shuffle(std::vector<T>& items, random::Pcg& rng) {
  for (size_t i = items.size(); i-- > 1;) {
    const auto j = static_cast<size_t>(random::Uint64n(rng, i + 1));
    std::swap(items[i], items[j]);
  }
}

// Selection with a stay column: column 0 stays, column j + 1 is event j. Masked-out events
// weigh 0; the weights are divided by their sum one by one; one roll is drawn for any non-empty
// row, and the chosen column is the first whose running total exceeds it. Returns the event
// index, -1 for the stay.
inline int SelectWithStay(random::Pcg& rng, std::span<const double> row, std::span<const bool> mask) {
  if (row.empty()) return -1;
  double w[8];  // the twins' rows have at most 8 columns
  auto valid = [&](size_t c) { return c == 0 || (c - 1 < mask.size() && mask[c - 1]); };
  double sum = 0;
  for (size_t c = 0; c < row.size(); ++c) {
    if (valid(c)) sum += row[c];
  }
  if (sum != 0) {
    for (size_t c = 0; c < row.size(); ++c) w[c] = (valid(c) ? row[c] : 0) / sum;
  } else {
    w[0] = 1;
    for (size_t c = 1; c < row.size(); ++c) w[c] = valid(c) ? row[c] : 0;
  }
  const double r = random::Float64(rng);
  double total = 0;
  size_t col = 0;
  for (size_t c = 0; c < row.size(); ++c) {
    total += w[c];
    if (total <= r) ++col;
  }
  if (col == row.size()) {
    col = 0;
    for (size_t c = row.size(); c-- > 0;) {
      if (w[c] > 0) {
        col = c;
        break;
      }
    }
  }
  return static_cast<int>(col) - 1;
}

// The row of an age-keyed matrix: the last key at or below the age (the first row when every
// key is above it).
inline size_t AgeRow(std::span<const int64_t> keys, int64_t age) {
  size_t n = 0;
  while (n < keys.size() && keys[n] <= age) ++n;
  return n == 0 ? 0 : n - 1;
}

}  // namespace ot::twins
