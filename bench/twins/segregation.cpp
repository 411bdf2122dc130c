// The segregation twin: agents of two kinds on a toroidal grid with eight neighbours; an
// agent with more unlike than alike neighbours tries one random cell and moves when it is empty.
#include "bench/twins/draws.h"
#include "bench/twins/twins.h"

namespace ot::twins {

namespace {

// The start cell of the agent with number k (agent i of the first kind is i, of the second
// i + agents per kind, counting i from 1):
// k * 419 mod cells laid out in rows, then each row shifted by 7 r^2 and each column by
// 3 c^2. Each step is a bijection of the cells, so agents start on distinct cells while both
// kinds together fill at most the grid; the two shears break the lattice the first step leaves.
int64_t StartCell(int64_t k, int64_t side) {
  const int64_t i = k * 419 % (side * side);
  const int64_t r = i / side;
  const int64_t c = (i % side + 7 * r * r) % side;
  return (r + 3 * c * c) % side * side + c;
}

}  // namespace

SegregationTwin::SegregationTwin(int agentsPerKind, int side, uint64_t seed)
    : rng_(seed, 1), side_(side), grid_(static_cast<size_t>(side) * side, -1) {
  for (int8_t kind = 0; kind < 2; ++kind) {
    for (int64_t id = 1; id <= agentsPerKind; ++id) {
      const auto cell = static_cast<int32_t>(StartCell(id + kind * agentsPerKind, side));
      grid_[static_cast<size_t>(cell)] = kind;
      worklist_.push_back(static_cast<int32_t>(cell_.size()));
      cell_.push_back(cell);
      kind_.push_back(kind);
    }
  }
}

std::array<int, 2> SegregationTwin::Neighbours(int cell, int kind) const {
  const int n = side_, r = cell / n, c = cell % n;
  std::array<int, 2> out{};
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      if (dr == 0 && dc == 0) continue;
      const int8_t k = grid_[static_cast<size_t>(((r + dr + n) % n) * n + (c + dc + n) % n)];
      if (k >= 0) ++out[k == kind ? 0 : 1];
    }
  }
  return out;
}

void SegregationTwin::Run(int64_t turns) {
  for (int64_t t = 0; t < turns; ++t) {
    Shuffle(worklist_, rng_);
    for (int32_t w : worklist_) {
      ++steps_;
      const auto a = static_cast<size_t>(w);
      const auto [alike, unlike] = Neighbours(cell_[a], kind_[a]);
      if (unlike - alike < 1) continue;
      const auto r = static_cast<int32_t>(random::Int64n(rng_, side_));
      const auto c = static_cast<int32_t>(random::Int64n(rng_, side_));
      const int32_t to = r * side_ + c;
      if (grid_[static_cast<size_t>(to)] >= 0) continue;
      grid_[static_cast<size_t>(cell_[a])] = -1;
      grid_[static_cast<size_t>(to)] = kind_[a];
      cell_[a] = to;
    }
  }
}

double SegregationTwin::Segregation() const {
  double total = 0;
  int counted = 0;
  for (size_t a = 0; a < cell_.size(); ++a) {
    const auto [alike, unlike] = Neighbours(cell_[a], kind_[a]);
    if (alike + unlike == 0) continue;
    total += static_cast<double>(alike) / (alike + unlike);
    ++counted;
  }
  return counted == 0 ? 0 : total / counted;
}

int64_t SegregationTwin::Unhappy() const {
  int64_t n = 0;
  for (size_t a = 0; a < cell_.size(); ++a) {
    const auto [alike, unlike] = Neighbours(cell_[a], kind_[a]);
    if (unlike - alike >= 1) ++n;
  }
  return n;
}

}  // namespace ot::twins
