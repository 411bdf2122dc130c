// The predator-prey twin: sheep graze, wolves feed on cells with sheep, grass regrows a fixed
// number of turns after it was eaten, newborns join at the next turn on a random cell.
#include <algorithm>

#include "bench/twins/draws.h"
#include "bench/twins/twins.h"

namespace ot::twins {

WolfSheepTwin::WolfSheepTwin(Params p, uint64_t seed) : p_(p), rng_(seed, 1) {
  const auto cells = static_cast<size_t>(p.side) * p.side;
  grass_.resize(cells);
  regrow_.assign(cells, 0);
  occupants_[0].assign(cells, 0);
  occupants_[1].assign(cells, 0);
  random::Pcg init(seed, 0);
  for (auto& g : grass_) g = random::Float64(init) < 0.5 ? 1 : 0;
  for (int8_t kind = 0; kind < 2; ++kind) {
    const int n = kind == 0 ? p.sheep : p.wolves;
    const int64_t most = kind == 0 ? 2 * p.sheepGain : 2 * p.wolfGain;
    for (int i = 0; i < n; ++i) {
      const auto cell = static_cast<int32_t>(random::Int64n(init, static_cast<int64_t>(cells)));
      agents_.push_back({.kind = kind, .cell = cell, .energy = random::Int64n(init, most)});
      pending_[static_cast<size_t>(kind)].push_back(static_cast<int32_t>(agents_.size() - 1));
    }
  }
}

// One cell in direction 1 north, 2 east, 3 south, 4 west, across the edges.
int32_t WolfSheepTwin::Move(int32_t cell, int dir) const {
  const int n = p_.side;
  int r = cell / n, c = cell % n;
  switch (dir) {
    case 1:
      r = (r + n - 1) % n;
      break;
    case 2:
      c = (c + 1) % n;
      break;
    case 3:
      r = (r + 1) % n;
      break;
    default:
      c = (c + n - 1) % n;
      break;
  }
  return r * n + c;
}

void WolfSheepTwin::Born(int8_t kind, int64_t energy) {
  const auto cells = static_cast<int64_t>(p_.side) * p_.side;
  const auto cell = static_cast<int32_t>(random::Int64n(rng_, cells));
  agents_.push_back({.kind = kind, .cell = cell, .energy = energy});
  pending_[static_cast<size_t>(kind)].push_back(static_cast<int32_t>(agents_.size() - 1));
}

void WolfSheepTwin::Step(int32_t index) {
  ++steps_;
  Agent& a = agents_[static_cast<size_t>(index)];
  const auto k = static_cast<size_t>(a.kind);
  auto& mine = occupants_[k];
  // Every condition is evaluated, so the breeding roll is drawn on every step.
  const bool eaten = a.kind == 0 && occupants_[1][static_cast<size_t>(a.cell)] >= 1;
  const bool starved = a.energy < 0;
  const bool breeds = random::Float64(rng_) <= (a.kind == 0 ? p_.sheepBreed : p_.wolfBreed);
  if (eaten || starved) {
    --mine[static_cast<size_t>(a.cell)];
    a.dead = true;
    --alive_[k];
    return;
  }
  --mine[static_cast<size_t>(a.cell)];
  a.cell = Move(a.cell, 1 + static_cast<int>(random::Int64n(rng_, 4)));
  ++mine[static_cast<size_t>(a.cell)];
  const auto cell = static_cast<size_t>(a.cell);
  if (a.kind == 0) {
    a.energy = a.energy - 1 + p_.sheepGain * grass_[cell];
    grass_[cell] = 0;
  } else {
    a.energy = a.energy - 1 + p_.wolfGain * std::min(occupants_[0][cell], 1);
  }
  if (breeds) {
    a.energy /= 2;
    const int64_t energy = a.energy;
    const int8_t kind = a.kind;
    Born(kind, energy);  // may move agents_: `a` is not used after this
  }
}

void WolfSheepTwin::Run(int64_t turns) {
  for (int64_t t = 0; t < turns; ++t) {
    std::erase_if(worklist_, [&](int32_t i) { return agents_[static_cast<size_t>(i)].dead; });
    // Activation: pending sheep, then pending wolves, each placed on its cell.
    for (auto& pending : pending_) {
      for (int32_t i : pending) {
        const Agent& a = agents_[static_cast<size_t>(i)];
        ++occupants_[static_cast<size_t>(a.kind)][static_cast<size_t>(a.cell)];
        ++alive_[static_cast<size_t>(a.kind)];
        worklist_.push_back(i);
      }
      pending.clear();
    }
    Shuffle(worklist_, rng_);
    for (size_t w = 0; w < worklist_.size(); ++w) Step(worklist_[w]);
    // The layer rules at the close of the turn, in order.
    for (size_t c = 0; c < grass_.size(); ++c) {
      regrow_[c] += 1 - grass_[c];
      if (regrow_[c] >= p_.regrowth) grass_[c] = 1;
      if (grass_[c] == 1) regrow_[c] = 0;
    }
    if (turn_++ == 0) minAlive_ = alive_;
    minAlive_[0] = std::min(minAlive_[0], alive_[0]);
    minAlive_[1] = std::min(minAlive_[1], alive_[1]);
  }
}

int64_t WolfSheepTwin::Grass() const { return std::count(grass_.begin(), grass_.end(), 1); }

}  // namespace ot::twins
