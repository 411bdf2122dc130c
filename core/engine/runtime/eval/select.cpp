#include "core/engine/runtime/eval/select.h"

#include <algorithm>
#include <array>

#include "base/random/uniform.h"

namespace ot::eval {
namespace {

// The work row of n entries: the caller's buffer when it can hold them without growing. A
// buffer at least that long is used as it is, which is the common case of every step, also
// when the states of a machine alternate between rows of different lengths.
[[gnu::noinline]] void sizeWorkRow(std::vector<double>& buffer, size_t n) {
  if (buffer.capacity() < n) buffer = std::vector<double>(n);
  buffer.resize(n);
}

std::span<double> workRow(std::vector<double>& buffer, size_t n) {
  if (buffer.size() < n) [[unlikely]]
    sizeWorkRow(buffer, n);
  return {buffer.data(), n};
}

// The number of columns after whose addition the running total is at most r: for
// non-negative entries the first column whose running total exceeds r, and w.size() when
// rounding left the whole total at or below r.
size_t firstColumnAbove(std::span<const double> w, double r) {
  double total = 0;
  size_t count = 0;
  for (double x : w) {
    total += x;
    if (total <= r) ++count;
  }
  return count;
}

// The last column with a positive entry; -1 when none is.
int lastPositive(std::span<const double> w) {
  for (size_t c = w.size(); c-- > 0;) {
    if (w[c] > 0) return static_cast<int>(c);
  }
  return -1;
}

// The column that the roll r chooses on the weights w: the number of columns after whose
// addition the running total is at most r, or, when that is every column, the last positive
// one (the stay when none is).
size_t columnOfRoll(std::span<const double> w, double r) {
  const size_t c = firstColumnAbove(w, r);
  if (c < w.size()) return c;
  const int last = lastPositive(w);
  return last < 0 ? 0 : static_cast<size_t>(last);
}

SelectionResult selectFirstValid(std::span<const bool> mask) {
  SelectionResult out;
  for (size_t j = 0; j < mask.size(); ++j) {
    if (mask[j]) {
      out.EventIdx = static_cast<int>(j);
      break;
    }
  }
  return out;
}

// The result of a roll r on the weights w with a stay column, column c chosen.
SelectionResult rolledWithStay(std::span<const double> w, double r, size_t c) {
  return SelectionResult{.EventIdx = static_cast<int>(c) - 1,
                         .Probabilities = w,
                         .Roll = r,
                         .SelectedColumn = static_cast<int>(c),
                         .Rolled = true};
}

// selectWithStay for a row of two columns, the stay and one event: the same sums, divisions
// and comparisons in the same order, without the loops over the columns.
SelectionResult selectWithStayPair(std::vector<double>& buffer, ot::random::Pcg& rng, std::span<const bool> mask,
                                   std::span<const double> row) {
  // The event's column as the general path weighs it: masked out, or beyond the mask, it is 0.
  const StayPair pair = NormaliseStayPair(row[0], !mask.empty() && mask[0] ? row[1] : 0);
  const std::span<double> w = workRow(buffer, 2);
  std::copy(pair.W.begin(), pair.W.end(), w.begin());
  SelectionResult out = SelectStayPair(pair, ot::random::Float64(rng));
  out.Probabilities = w;
  return out;
}

SelectionResult selectWithStay(std::vector<double>& buffer, ot::random::Pcg& rng, std::span<const bool> mask,
                               std::span<const double> row) {
  if (row.size() == 2) return selectWithStayPair(buffer, rng, mask, row);
  SelectionResult out;
  if (row.empty()) {
    out.SelectedColumn = -1;
    return out;
  }
  std::span<double> w = workRow(buffer, row.size());
  WeighWithStay(mask, row, w);
  const double r = ot::random::Float64(rng);
  return rolledWithStay(w, r, columnOfRoll(w, r));
}

SelectionResult selectStayless(std::vector<double>& buffer, ot::random::Pcg& rng, std::span<const bool> mask,
                               std::span<const double> row) {
  SelectionResult out;
  if (mask.empty()) return out;
  auto valid = [&](size_t col) { return col < mask.size() && mask[col]; };
  double sum = 0;
  for (size_t c = 0; c < row.size(); ++c) {
    if (valid(c)) sum += row[c];
  }
  if (sum == 0) return out;
  // Short rows use a fixed buffer so that a too-small caller buffer costs no allocation.
  std::array<double, 4> small{};
  std::span<double> w = buffer.capacity() < row.size() && row.size() <= small.size()
                            ? std::span<double>(small.data(), row.size())
                            : workRow(buffer, row.size());
  for (size_t c = 0; c < row.size(); ++c) w[c] = (valid(c) ? row[c] : 0) / sum;
  const double r = ot::random::Float64(rng);
  const size_t c = firstColumnAbove(w, r);
  out.EventIdx = c == w.size() ? lastPositive(w) : static_cast<int>(c);
  return out;
}

}  // namespace

void WeighWithStay(std::span<const bool> mask, std::span<const double> row, std::span<double> w) {
  if (row.empty()) return;
  // Column c > 0 weighs event c - 1; a column beyond the mask counts as masked out. The
  // columns in force are summed from the stay on, as the division below uses them.
  const size_t n = row.size();
  const size_t masked = std::min(n - 1, mask.size());
  double sum = 0;
  sum += row[0];
  for (size_t c = 1; c <= masked; ++c) sum += mask[c - 1] ? row[c] : 0;
  if (sum != 0) {
    w[0] = row[0] / sum;
    for (size_t k = 1; k <= masked; ++k) w[k] = (mask[k - 1] ? row[k] : 0) / sum;
    for (size_t k = masked + 1; k < n; ++k) w[k] = 0 / sum;  // a masked column's 0, divided as the others
  } else {
    // Nothing to weigh: the stay is certain.
    w[0] = 1;
    for (size_t k = 1; k <= masked; ++k) w[k] = mask[k - 1] ? row[k] : 0;
    for (size_t k = masked + 1; k < n; ++k) w[k] = 0;
  }
}

StayTable::StayTable(std::span<const std::vector<double>> rows, size_t events) {
  if (events > kMaxEvents) return;
  for (const std::vector<double>& row : rows) {
    if (row.empty() || row.size() > kMaxColumns) return;
  }
  events_ = events;
  const uint32_t masks = uint32_t{1} << events;
  choices_.reserve(rows.size() * masks);
  std::array<bool, kMaxEvents> mask{};
  std::array<double, kMaxColumns> w{};
  for (const std::vector<double>& row : rows) {
    for (uint32_t bits = 0; bits < masks; ++bits) {
      for (size_t i = 0; i < events; ++i) mask[i] = ((bits >> i) & 1) != 0;
      const std::span<double> weights(w.data(), row.size());
      WeighWithStay(std::span(mask.data(), events), row, weights);
      Choice ch{.columns = static_cast<uint8_t>(row.size())};
      // The running total as the selection adds it, column by column.
      double total = 0;
      for (size_t k = 0; k < row.size(); ++k) {
        total += weights[k];
        ch.totals[k] = total;
      }
      const int last = lastPositive(weights);
      ch.fallback = static_cast<uint8_t>(last < 0 ? 0 : last);
      choices_.push_back(ch);
    }
  }
}

SelectionResult SelectInto(std::vector<double>& buffer, ot::random::Pcg& rng, model::SelectorKind kind,
                           std::span<const bool> mask, std::span<const double> row) {
  switch (kind) {
    case model::SelectorKind::kFirstValidWins:
      return selectFirstValid(mask);
    case model::SelectorKind::kProbabilisticWithStay:
      return selectWithStay(buffer, rng, mask, row);
    case model::SelectorKind::kStaylessProbabilistic:
      return selectStayless(buffer, rng, mask, row);
  }
  return {};
}

}  // namespace ot::eval
