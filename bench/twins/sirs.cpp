// The SIRS twin: rows keyed by the time in the state, dwell sampled at activation and after
// every step, a step only when the entity's wake has come.
#include <algorithm>

#include "bench/twins/draws.h"
#include "bench/twins/twins.h"

namespace ot::twins {
namespace {

constexpr uint8_t kSusceptible = 0, kInfected = 1, kRecovered = 2;

struct StateRows {
  std::array<int64_t, 3> keys;
  size_t n;
  std::array<std::array<double, 2>, 3> rows;  // stay, the one event
  uint8_t next;
};

constexpr StateRows kRows[3] = {
    {{0, 10, 0}, 2, {{{0.96875, 0.03125}, {0.9375, 0.0625}, {}}}, kInfected},
    {{0, 3, 7}, 3, {{{0.75, 0.25}, {0.5, 0.5}, {0.125, 0.875}}}, kRecovered},
    {{0, 6, 0}, 2, {{{1, 0}, {0.875, 0.125}, {}}}, kSusceptible},
};

}  // namespace

SirsTwin::SirsTwin(int64_t population, uint64_t seed)
    : rng_(seed, 1),
      state_(static_cast<size_t>(population), kSusceptible),
      entry_(static_cast<size_t>(population), 0),
      wake_(static_cast<size_t>(population), 0) {
  worklist_.reserve(static_cast<size_t>(population));
}

// Susceptible: fixed 1; Infected: uniform 1..3; Recovered: fixed 2.
int64_t SirsTwin::Dwell(uint8_t state) {
  switch (state) {
    case kSusceptible:
      return 1;
    case kInfected:
      return 1 + random::Int64n(rng_, 3);
    default:
      return 2;
  }
}

void SirsTwin::Step(int32_t e) {
  const auto i = static_cast<size_t>(e);
  ++steps_;
  const StateRows& s = kRows[state_[i]];
  const int64_t age = std::max<int64_t>(0, turn_ - entry_[i]);
  const auto& row = s.rows[AgeRow(std::span(s.keys.data(), s.n), age)];
  static constexpr bool kMask[1] = {true};
  if (SelectWithStay(rng_, row, kMask) == 0) {
    state_[i] = s.next;
    entry_[i] = turn_ + 1;
  }
  wake_[i] = turn_ + Dwell(state_[i]);
}

void SirsTwin::Run(int64_t turns) {
  for (int64_t t = 0; t < turns; ++t) {
    ++turn_;
    if (!activated_) {
      // Activation: every seeded row in row order enters now and is armed from its dwell.
      for (size_t i = 0; i < state_.size(); ++i) {
        entry_[i] = turn_;
        wake_[i] = turn_ + Dwell(state_[i]);
        worklist_.push_back(static_cast<int32_t>(i));
      }
      activated_ = true;
    }
    Shuffle(worklist_, rng_);
    for (int32_t e : worklist_) {
      if (wake_[static_cast<size_t>(e)] > turn_) continue;
      Step(e);
    }
  }
}

std::array<int64_t, 3> SirsTwin::Counts() const {
  std::array<int64_t, 3> out{};
  for (uint8_t s : state_) ++out[s];
  return out;
}

}  // namespace ot::twins
