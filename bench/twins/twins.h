// Hand-written twins of the benchmark scenarios in bench/scenarios: the same model in plain
// structs and loops, drawing from the engine's random stream (partition 0's stream, number 1)
// in the engine's order where the model's twin test compares counts.
//
//   twins::SirsTwin twin(/*population=*/1000000, /*seed=*/7);
//   twin.Run(20);
//   std::array<int64_t, 3> byState = twin.Counts();   // susceptible, infected, recovered
//   int64_t work = twin.Steps();                      // entity steps taken, as the engine counts
//
// A twin is a plain value used from one thread. Steps() counts the entity steps the engine
// would count (an entity that the wake gate skips takes none).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/random/pcg.h"

namespace ot::twins {

// sirs_by_age.yaml: three states with rows keyed by the time in the state, and dwell that
// gates when an entity next steps.
class SirsTwin {
 public:
  SirsTwin(int64_t population, uint64_t seed);
  void Run(int64_t turns);
  std::array<int64_t, 3> Counts() const;  // Susceptible, Infected, Recovered
  int64_t Steps() const { return steps_; }

 private:
  void Step(int32_t e);
  int64_t Dwell(uint8_t state);

  random::Pcg rng_;
  int64_t turn_ = 0;
  int64_t steps_ = 0;
  bool activated_ = false;
  std::vector<uint8_t> state_;
  std::vector<int64_t> entry_;
  std::vector<int64_t> wake_;
  std::vector<int32_t> worklist_;
};

// expression_conditions.yaml: five counters, events gated by expressions over them.
class ConditionsTwin {
 public:
  ConditionsTwin(int64_t population, uint64_t seed);
  void Run(int64_t turns);
  std::array<int64_t, 2> Counts() const;  // Low, High
  int64_t Steps() const { return steps_; }
  // The sum of each counter over every entity: a, b, c, d, e.
  std::array<int64_t, 5> FieldSums() const;

 private:
  void Step(int32_t e);

  random::Pcg rng_;
  int64_t steps_ = 0;
  bool activated_ = false;
  std::vector<uint8_t> high_;
  std::vector<int64_t> a_, b_, c_, d_, e_;
  std::vector<int32_t> worklist_;
};

// spawn_churn.yaml: a spawn policy adds `births` entities every turn, each living entity dies
// with a fixed chance into a terminal, passive state.
class ChurnTwin {
 public:
  ChurnTwin(int64_t population, int64_t births, uint64_t seed);
  void Run(int64_t turns);
  std::array<int64_t, 2> Counts() const;  // Alive, Dead
  int64_t Steps() const { return steps_; }

 private:
  random::Pcg rng_;
  int64_t births_ = 0;
  int64_t steps_ = 0;
  int64_t active_ = 0;  // rows activated so far; the rest are pending
  std::vector<uint8_t> dead_;
  std::vector<int32_t> worklist_;
};

// messages.yaml: each host makes one peer, then every peer pings its host once a turn and the
// host replies; messages are delivered at once, before the next entity steps.
class MessagesTwin {
 public:
  MessagesTwin(int64_t population, uint64_t seed);
  void Run(int64_t turns);
  int64_t Steps() const { return steps_; }
  int64_t Delivered() const { return delivered_; }  // pings and pongs
  int64_t Pongs() const;

 private:
  struct Entity {
    bool peer = false;
    bool serving = false;  // a host past its setup
    int32_t other = -1;    // a peer's host
    int64_t count = 0;     // a host's pings, a peer's pongs
  };
  random::Pcg rng_;
  int64_t steps_ = 0;
  int64_t delivered_ = 0;
  int64_t hosts_ = 0;
  size_t active_ = 0;
  std::vector<Entity> entities_;   // hosts first, then peers in creation order
  std::vector<int32_t> peerRows_;  // pending peers, created this turn
  std::vector<int32_t> worklist_;
};

// grid_moves.yaml: walkers on a toroidal grid step to the neighbour with the most scent and add
// to it; the scent layer diffuses and decays at the close of each turn.
class GridMovesTwin {
 public:
  GridMovesTwin(int64_t agents, int side, uint64_t seed);
  void Run(int64_t turns);
  int64_t Steps() const { return steps_; }
  double MeanScent() const;
  // The scent under the walkers, averaged: above the layer's mean as they climb.
  double MeanScentUnderWalkers() const;

 private:
  double& At(int r, int c) { return scent_[static_cast<size_t>(r) * side_ + c]; }
  double At(int r, int c) const { return scent_[static_cast<size_t>(r) * side_ + c]; }
  void Diffuse();

  random::Pcg rng_;
  int side_ = 0;
  int64_t steps_ = 0;
  std::vector<double> scent_, next_;
  std::vector<int32_t> row_, col_;
  std::vector<int32_t> worklist_;
};

// segregation.yaml: two kinds on a 50x50 toroidal grid with eight neighbours; an agent with
// more unlike than alike neighbours picks a random cell and moves there when it is empty.
class SegregationTwin {
 public:
  SegregationTwin(int agentsPerKind, int side, uint64_t seed);
  void Run(int64_t turns);
  int64_t Steps() const { return steps_; }
  // The share of alike neighbours, averaged over agents that have neighbours.
  double Segregation() const;
  int64_t Unhappy() const;

 private:
  std::array<int, 2> Neighbours(int cell, int kind) const;  // alike, unlike

  random::Pcg rng_;
  int side_ = 0;
  int64_t steps_ = 0;
  std::vector<int8_t> grid_;  // -1 empty, else the kind
  std::vector<int32_t> cell_;
  std::vector<int8_t> kind_;
  std::vector<int32_t> worklist_;
};

// wolf_sheep.yaml: sheep graze grass that regrows after 30 turns, wolves gain from a cell with
// sheep, a sheep that finds a wolf on its cell is eaten, both breed by chance (halving their
// energy with the newborn) and starve below 0 energy.
class WolfSheepTwin {
 public:
  struct Params {
    int side = 51;
    int sheep = 100;
    int wolves = 50;
    int64_t sheepGain = 4;
    int64_t wolfGain = 20;
    double sheepBreed = 0.04;
    double wolfBreed = 0.05;
    int64_t regrowth = 30;
  };
  WolfSheepTwin(Params p, uint64_t seed);
  void Run(int64_t turns);
  int64_t Steps() const { return steps_; }
  int64_t Sheep() const { return alive_[0]; }
  int64_t Wolves() const { return alive_[1]; }
  int64_t Grass() const;
  // The smallest count of each kind seen at the close of any turn so far.
  int64_t MinSheep() const { return minAlive_[0]; }
  int64_t MinWolves() const { return minAlive_[1]; }

 private:
  struct Agent {
    int8_t kind = 0;  // 0 sheep, 1 wolf
    bool dead = false;
    int32_t cell = 0;
    int64_t energy = 0;
  };
  void Step(int32_t a);
  int32_t Move(int32_t cell, int dir) const;
  void Born(int8_t kind, int64_t energy);

  Params p_;
  random::Pcg rng_;
  int64_t turn_ = 0;
  int64_t steps_ = 0;
  std::vector<int8_t> grass_;
  std::vector<int32_t> regrow_;
  std::array<std::vector<int32_t>, 2> occupants_;
  std::vector<Agent> agents_;
  std::array<std::vector<int32_t>, 2> pending_;
  std::vector<int32_t> worklist_;
  std::array<int64_t, 2> alive_{};
  std::array<int64_t, 2> minAlive_{};
};

}  // namespace ot::twins
