/*
 * Picks the matrix row for an age, then turns a mask of valid events and that row into one event
 * or a stay. Select dispatches on the selector kind; both probabilistic kinds zero the masked
 * weights, rescale the rest to sum to one and let ColumnOf map a roll to a column.
 */
#include "core/engine/reference/select.h"

#include "base/random/uniform.h"

namespace ot::reference {
namespace {

// The first column whose running total exceeds the roll; when rounding leaves the total at or
// below it, the last positive column, else `none`.
int64_t ColumnOf(const std::vector<double>& w, double roll, int64_t none) {
  double total = 0;
  int64_t c = 0;
  for (; c < static_cast<int64_t>(w.size()); ++c) {
    total += w[static_cast<size_t>(c)];
    if (total > roll) return c;
  }
  for (int64_t k = static_cast<int64_t>(w.size()) - 1; k >= 0; --k) {
    if (w[static_cast<size_t>(k)] > 0) return k;
  }
  return none;
}

// Column 0 is the stay, so event i sits in column i + 1. With mask {true, false} and row {0.2,
// 0.3, 0.5} the probabilities become {0.4, 0.6, 0}; a roll of 0.5 gives column 1, event 0.
Selection WithStay(random::Pcg& rng, const std::vector<bool>& mask, const std::vector<double>& row) {
  Selection s;
  if (row.empty()) {
    s.Column = -1;
    return s;
  }
  auto weight = [&](size_t col) {
    if (col == 0) return row[0];
    return col - 1 < mask.size() && mask[col - 1] ? row[col] : 0.0;
  };
  double sum = 0;
  for (size_t col = 0; col < row.size(); ++col) sum += weight(col);
  s.Probabilities.resize(row.size());
  for (size_t col = 0; col < row.size(); ++col) {
    // With no weight left, the stay gets probability 1 instead of a division by zero.
    s.Probabilities[col] = sum != 0 ? weight(col) / sum : (col == 0 ? 1.0 : weight(col));
  }
  // Drawn even when the stay is certain, whereas Stayless returns before drawing if its sum is 0.
  // Changing either shifts every later draw from this generator.
  s.Roll = random::Float64(rng);
  s.Column = static_cast<int32_t>(ColumnOf(s.Probabilities, s.Roll, 0));
  s.Event = s.Column - 1;
  s.Rolled = true;
  return s;
}

// Column i is event i here, and Rolled stays false.
Selection Stayless(random::Pcg& rng, const std::vector<bool>& mask, const std::vector<double>& row) {
  Selection s;
  if (mask.empty()) return s;
  auto weight = [&](size_t col) { return col < mask.size() && mask[col] ? row[col] : 0.0; };
  double sum = 0;
  for (size_t col = 0; col < row.size(); ++col) sum += weight(col);
  if (sum == 0) return s;
  std::vector<double> w(row.size());
  for (size_t col = 0; col < row.size(); ++col) w[col] = weight(col) / sum;
  s.Event = ColumnOf(w, random::Float64(rng), -1);
  return s;
}

}  // namespace

AgeRow RowForAge(const model::AgeMatrix& matrix, int64_t age) {
  if (matrix.Rows.empty()) return {};
  size_t at = 0;
  if (matrix.AgeKeys) {
    const std::vector<int64_t>& keys = *matrix.AgeKeys;
    // Needs ascending, non-empty keys with a row for each: keys {0, 5, 10} at age 7 stop at index
    // 1, key 5.
    for (size_t k = 0; k < keys.size() && keys[k] <= age; ++k) at = k;
    return {matrix.Rows[at], keys[at]};
  }
  at = static_cast<size_t>(age) < matrix.Rows.size() ? static_cast<size_t>(age) : matrix.Rows.size() - 1;
  return {matrix.Rows[at], static_cast<int64_t>(at)};
}

Selection Select(random::Pcg& rng, model::SelectorKind kind, const std::vector<bool>& mask,
                 const std::vector<double>& row) {
  switch (kind) {
    case model::SelectorKind::kFirstValidWins: {
      Selection s;
      for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i]) {
          s.Event = static_cast<int64_t>(i);
          break;
        }
      }
      return s;
    }
    case model::SelectorKind::kProbabilisticWithStay:
      return WithStay(rng, mask, row);
    case model::SelectorKind::kStaylessProbabilistic:
      return Stayless(rng, mask, row);
  }
  return {};
}

}  // namespace ot::reference
