// The spawn-churn twin: a probability-1 spawn policy of `births` entities a turn, deaths into a
// passive terminal state that leaves the step list at the next turn's compaction.
#include <algorithm>

#include "bench/twins/draws.h"
#include "bench/twins/twins.h"

namespace ot::twins {

ChurnTwin::ChurnTwin(int64_t population, int64_t births, uint64_t seed)
    : rng_(seed, 1), births_(births), dead_(static_cast<size_t>(population), 0) {
  worklist_.reserve(static_cast<size_t>(population));
}

void ChurnTwin::Run(int64_t turns) {
  static constexpr double kRow[2] = {0.9921875, 0.0078125};
  static constexpr bool kMask[1] = {true};
  for (int64_t t = 0; t < turns; ++t) {
    // Compaction: the passive (dead) entries leave the list, the others keep their order.
    std::erase_if(worklist_, [&](int32_t e) { return dead_[static_cast<size_t>(e)] != 0; });
    // Spawn phase: one trial for the one turn elapsed, `births` entities per success.
    if (random::Float64(rng_) < 1.0) dead_.resize(dead_.size() + static_cast<size_t>(births_), 0);
    // Activation and enrolment of every pending row, in row order.
    for (auto i = static_cast<size_t>(active_); i < dead_.size(); ++i) worklist_.push_back(static_cast<int32_t>(i));
    active_ = static_cast<int64_t>(dead_.size());
    Shuffle(worklist_, rng_);
    for (int32_t e : worklist_) {
      ++steps_;
      if (SelectWithStay(rng_, kRow, kMask) == 0) dead_[static_cast<size_t>(e)] = 1;
    }
  }
}

std::array<int64_t, 2> ChurnTwin::Counts() const {
  const auto dead = static_cast<int64_t>(std::count(dead_.begin(), dead_.end(), 1));
  return {static_cast<int64_t>(dead_.size()) - dead, dead};
}

}  // namespace ot::twins
