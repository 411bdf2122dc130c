// The grid-moves twin: walkers climb a scent layer that they feed, on a toroidal grid whose
// layer diffuses and decays at the close of every turn.
#include <algorithm>

#include "bench/twins/draws.h"
#include "bench/twins/twins.h"

namespace ot::twins {
namespace {
// The share of its scent a cell gives away each turn, split evenly: it keeps 0.8 and each of the
// four neighbours gets 0.05.
constexpr double kDiffuse = 0.2;
constexpr double kDecay = 0.0625;
}  // namespace

// next_ takes its size from scent_, which relies on the class declaring scent_ first.
GridMovesTwin::GridMovesTwin(int64_t agents, int side, uint64_t seed)
    : rng_(seed, 1), side_(side), scent_(static_cast<size_t>(side) * side), next_(scent_.size()) {
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) At(r, c) = (r % 64) * 0.25 + (c % 32) * 0.5;
  }
  // Placement has a generator of its own, so the number of walkers does not shift where rng_
  // starts for the shuffles.
  random::Pcg place(seed, 0);
  for (int64_t i = 0; i < agents; ++i) {
    row_.push_back(random::IntN(place, side));
    col_.push_back(random::IntN(place, side));
    worklist_.push_back(static_cast<int32_t>(i));
  }
}

void GridMovesTwin::Diffuse() {
  const int n = side_;
  for (int r = 0; r < n; ++r) {
    // Adding n before the remainder keeps the index from going negative: on a side of 128, row 0
    // has row 127 above it.
    const int up = (r + n - 1) % n, down = (r + 1) % n;
    for (int c = 0; c < n; ++c) {
      const int left = (c + n - 1) % n, right = (c + 1) % n;
      const double in = At(up, c) + At(down, c) + At(r, left) + At(r, right);
      // Written to next_ so that the neighbours still to be computed read the old layer. A uniform
      // layer of 1 becomes (0.8 + 4 * 0.05) * 0.9375 = 0.9375.
      next_[static_cast<size_t>(r) * n + c] = (At(r, c) * (1 - kDiffuse) + in * (kDiffuse / 4)) * (1 - kDecay);
    }
  }
  scent_.swap(next_);
}

void GridMovesTwin::Run(int64_t turns) {
  const int n = side_;
  for (int64_t t = 0; t < turns; ++t) {
    Shuffle(worklist_, rng_);
    for (int32_t w : worklist_) {
      ++steps_;
      // References into the position vectors, so the assignments below move the walker itself.
      int& r = row_[static_cast<size_t>(w)];
      int& c = col_[static_cast<size_t>(w)];
      const double north = At((r + n - 1) % n, c), east = At(r, (c + 1) % n);
      const double south = At((r + 1) % n, c), west = At(r, (c + n - 1) % n);
      // The first of north, east, south, west with the most scent.
      if (north >= std::max(std::max(east, south), west)) {
        r = (r + n - 1) % n;
      } else if (east >= std::max(south, west)) {
        c = (c + 1) % n;
      } else if (south >= west) {
        r = (r + 1) % n;
      } else {
        c = (c + n - 1) % n;
      }
      // Added at the new cell at once, so walkers later in this turn's order already see it; the
      // shuffle therefore affects the outcome.
      At(r, c) += 1;
    }
    Diffuse();
  }
}

double GridMovesTwin::MeanScent() const {
  double total = 0;
  for (double v : scent_) total += v;
  return total / static_cast<double>(scent_.size());
}

double GridMovesTwin::MeanScentUnderWalkers() const {
  if (row_.empty()) return 0;
  double total = 0;
  for (size_t i = 0; i < row_.size(); ++i) total += At(row_[i], col_[i]);
  return total / static_cast<double>(row_.size());
}

}  // namespace ot::twins
