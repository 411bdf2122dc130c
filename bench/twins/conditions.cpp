// The expression-conditions twin: five counters per entity, two states, events gated by
// arithmetic over the counters.
#include "bench/twins/draws.h"
#include "bench/twins/twins.h"

namespace ot::twins {

ConditionsTwin::ConditionsTwin(int64_t population, uint64_t seed)
    : rng_(seed, 1),
      high_(static_cast<size_t>(population), 0),
      a_(static_cast<size_t>(population), 0),
      b_(static_cast<size_t>(population), 1),
      c_(static_cast<size_t>(population), 2),
      d_(static_cast<size_t>(population), 3),
      e_(static_cast<size_t>(population), 0) {
  worklist_.reserve(static_cast<size_t>(population));
}

void ConditionsTwin::Step(int32_t entity) {
  const auto i = static_cast<size_t>(entity);
  ++steps_;
  int64_t &a = a_[i], &b = b_[i], &c = c_[i], &d = d_[i], &e = e_[i];
  if (high_[i] == 0) {
    // Column 0 is the stay, so case 0 below carries the weight 0.375, not 0.125.
    static constexpr double kRow[4] = {0.125, 0.375, 0.25, 0.25};
    // A new entity has a=0, b=1, c=2, d=3, e=0: spread and rise both evaluate to -1 and are
    // masked, and the weights left, 0.125 and 0.375, become 0.25 to stay and 0.75 to bump.
    const bool mask[3] = {true, a + b - c >= 0, a * 2 + b - c + d % 3 + e >= 30};
    switch (SelectWithStay(rng_, kRow, mask)) {
      case 0:  // bump
        a += 1;
        // Reads a after its increment: going from 3 to 4 adds 0 to e, from 4 to 5 adds 1.
        e = e + a % 4;
        break;
      case 1:  // spread
        b += 2;
        break;
      case 2:  // rise
        c += 5;
        high_[i] = 1;
        break;
      default:
        break;
    }
    return;
  }
  static constexpr double kRow[3] = {0.25, 0.5, 0.25};
  // A hold lowers the left side by one through d, so repeated holds open the cooling: b=25, c=7,
  // d=3 and a remainder of 4 give 19, and nine holds bring it to 10.
  const bool mask[2] = {(a + e) % 5 + b - d - c <= 10, true};
  switch (SelectWithStay(rng_, kRow, mask)) {
    case 0:  // cool
      a = 0;
      e = 0;
      high_[i] = 0;
      break;
    case 1:  // hold
      d += 1;
      break;
    default:
      break;
  }
}

void ConditionsTwin::Run(int64_t turns) {
  for (int64_t t = 0; t < turns; ++t) {
    if (!activated_) {
      // Filled once, in row order; later turns shuffle the list as the previous turn left it, so
      // refilling it would change the step order.
      for (size_t i = 0; i < high_.size(); ++i) worklist_.push_back(static_cast<int32_t>(i));
      activated_ = true;
    }
    Shuffle(worklist_, rng_);
    for (int32_t e : worklist_) Step(e);
  }
}

std::array<int64_t, 2> ConditionsTwin::Counts() const {
  std::array<int64_t, 2> out{};
  for (uint8_t h : high_) ++out[h];
  return out;
}

std::array<int64_t, 5> ConditionsTwin::FieldSums() const {
  std::array<int64_t, 5> out{};
  for (size_t i = 0; i < a_.size(); ++i) {
    out[0] += a_[i];
    out[1] += b_[i];
    out[2] += c_[i];
    out[3] += d_[i];
    out[4] += e_[i];
  }
  return out;
}

}  // namespace ot::twins
