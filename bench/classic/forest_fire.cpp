// Forest fire, cells only: a toroidal grid where 80% of the cells start as trees and the first
// column burns. A burning cell burns out at the close of the turn; a tree with a burning
// neighbour (north, east, south or west) catches fire with chance 0.85. No entities: the rules
// of the environment do all the work. The figure is the share of cells burnt or burning.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench/classic/classic.h"
#include "bench/classic/draws.h"
#include "bench/classic/engine.h"

namespace ot::classic {

namespace {

constexpr double kDensity = 0.8;
constexpr double kCatch = 0.85;

// Cell states of the one-layer forms.
constexpr int kEmpty = 0, kTree = 1, kBurning = 2, kBurnt = 3;

std::string Header(int64_t side) {
  return fmt::format(R"y(type: ostrel_scenario
name: classic_forest_fire
run_seed: 37
environment:
  type: grid2d
  boundary: toroidal
  size: [{0}, {0}]
)y",
                     side);
}

// One layer of cell states, one rule; the four neighbours written by `at`.
template <class At>
Scenario OneLayer(int64_t side, At at) {
  std::string burningAround;
  for (int d = 1; d <= 4; ++d) {
    if (!burningAround.empty()) burningAround += " + ";
    burningAround += fmt::format("(cell_value(forest, {}) == {})", at(d), kBurning);
  }
  Scenario s;
  s.Yaml = Header(side) + fmt::format(R"y(  layers:
    forest: {{type: int, init: {{expr: "if(col_of(cell) == 0, {0}, if(random() < {1}, {2}, {3}))"}}}}
  rules:
    - layer: forest
      set: "if(cell_value(forest, cell) == {0}, {4}, if(cell_value(forest, cell) == {2}, if({5} >= 1, if(random() < {6}, {0}, {2}), {2}), cell_value(forest, cell)))"
)y",
                                      kBurning, kDensity, kTree, kEmpty, kBurnt, burningAround, kCatch);
  return s;
}

std::string ChainStep(int d) { return fmt::format("neighbour(cell, {})", d); }

std::string CoordinateStep(int d, int64_t side) {
  const int dr = d == 1 ? -1 : d == 3 ? 1 : 0;
  const int dc = d == 4 ? -1 : d == 2 ? 1 : 0;
  return fmt::format("located_at((row_of(cell) + {}) % {}, (col_of(cell) + {}) % {})", dr + side, side, dc + side,
                     side);
}

// A layer per cell state and a rule per change, in the order that keeps the turn's changes
// simultaneous: sparks from the fires of the turn before, then fires burn out, then sparks
// become fires and their trees go.
Scenario Layers(int64_t side) {
  Scenario s;
  s.Yaml = Header(side) + fmt::format(R"y(  layers:
    tree: {{type: int, init: {{expr: "if(col_of(cell) == 0, 0, if(random() < {0}, 1, 0))"}}}}
    fire: {{type: int, init: {{expr: "if(col_of(cell) == 0, 1, 0)"}}}}
    ash: {{type: int, init: 0}}
    spark: {{type: int, init: 0}}
  rules:
    - {{layer: spark, set: "if(and(cell_value(tree, cell) == 1, count_neighbours(fire, cell) >= 1), random() < {1}, 0)"}}
    - {{layer: ash, add: 1, where: "cell_value(fire, cell)"}}
    - {{layer: fire, set: "cell_value(spark, cell)"}}
    - {{layer: tree, set: 0, where: "cell_value(spark, cell)"}}
)y",
                                      kDensity, kCatch);
  return s;
}

class ForestFireTwin : public Twin {
 public:
  ForestFireTwin(int64_t side, uint64_t seed) : side_(side), draws_(seed), cells_(side * side) {
    for (int64_t c = 0; c < side * side; ++c) {
      cells_[static_cast<size_t>(c)] = static_cast<int8_t>(c % side == 0                 ? kBurning
                                                           : draws_.Uniform() < kDensity ? kTree
                                                                                         : kEmpty);
    }
  }
  void Run(int64_t turns) override {
    std::vector<int8_t> next(cells_.size());
    for (int64_t t = 0; t < turns; ++t) {
      for (int64_t r = 0; r < side_; ++r) {
        const int64_t up = (r + side_ - 1) % side_, down = (r + 1) % side_;
        for (int64_t c = 0; c < side_; ++c) {
          const size_t at = static_cast<size_t>(r * side_ + c);
          int8_t v = cells_[at];
          if (v == kBurning) {
            v = kBurnt;
          } else if (v == kTree) {
            const int64_t left = (c + side_ - 1) % side_, right = (c + 1) % side_;
            const bool fireNear = cells_[static_cast<size_t>(up * side_ + c)] == kBurning ||
                                  cells_[static_cast<size_t>(down * side_ + c)] == kBurning ||
                                  cells_[static_cast<size_t>(r * side_ + left)] == kBurning ||
                                  cells_[static_cast<size_t>(r * side_ + right)] == kBurning;
            if (fireNear && draws_.Uniform() < kCatch) v = kBurning;
          }
          next[at] = v;
        }
      }
      cells_.swap(next);
      steps_ += side_ * side_;
    }
  }
  double Outcome() const override {
    int64_t burnt = 0;
    for (const int8_t v : cells_) burnt += v >= kBurning;
    return static_cast<double>(burnt) / static_cast<double>(cells_.size());
  }
  int64_t Steps() const override { return steps_; }

 private:
  int64_t side_;
  Draws draws_;
  std::vector<int8_t> cells_;
  int64_t steps_ = 0;
};

double EngineBurnt(const runtime::Experiment& run, int64_t) {
  int64_t burnt = 0, cells = 0;
  if (const std::vector<double> forest = LayerCells(run, "forest"); !forest.empty()) {
    for (const double v : forest) burnt += v >= kBurning;
    cells = static_cast<int64_t>(forest.size());
  } else {
    const std::vector<double> ash = LayerCells(run, "ash"), fire = LayerCells(run, "fire");
    for (size_t c = 0; c < ash.size() && c < fire.size(); ++c) burnt += ash[c] != 0 || fire[c] != 0;
    cells = static_cast<int64_t>(ash.size());
  }
  return cells == 0 ? 0 : static_cast<double>(burnt) / static_cast<double>(cells);
}

}  // namespace

Model ForestFire() {
  return Model{
      .Name = "forest_fire",
      .Outcome = "the share of cells burnt or burning",
      .SmallSize = 100,
      .BenchSize = 500,
      .SmallTurns = 150,
      .BenchTurns = 20,
      .Formulations =
          {
              {"neighbour_chains", "one layer of cell states, one rule reading the neighbours by neighbour(cell, d)",
               [](int64_t side, uint64_t) { return OneLayer(side, ChainStep); }},
              {"coordinates", "the same rule reading the neighbours by row_of, col_of and located_at",
               [](int64_t side, uint64_t) {
                 return OneLayer(side, [side](int d) { return CoordinateStep(d, side); });
               }},
              {"layers_and_rules", "a layer per cell state, four rules with where and count_neighbours",
               [](int64_t side, uint64_t) { return Layers(side); }},
          },
      .EngineOutcome = EngineBurnt,
      .MakeTwin = [](int64_t side, uint64_t seed) { return std::make_unique<ForestFireTwin>(side, seed); },
      .Low = 0.5,
      .High = 0.85,
      .Within = 0.08,
  };
}

}  // namespace ot::classic
