// Models whose time goes into the environment builtins, conditions and float updates, each run
// by the engine beside a hand-written loop of the same rules in the same run:
//   segregation_coords     agents of two kinds on a toroidal grid counting both kinds in the 24
//                          cells of a radius-2 neighbourhood written by coordinate arithmetic
//                          (located_at, row_of, col_of, %), and moving to a random empty cell
//                          when the unlike outnumber the alike
//   segregation_chains     the same neighbourhood written as neighbour chains
//                          (neighbour(neighbour(pos, 1), 5))
//   float_energy           walkers on a grass layer whose float energy gains a conditional term:
//                          energy + if(cell_value(grass, pos) > 0, 4.0, 0.0) - 1.0
//   several_conditions     a state whose first event has an int field, a float expression and a
//                          draw as three conditions, the second event none
// Counters:
//   engine_steps/s   entity steps per second of the engine, logs off
//   loop_steps/s     entity steps per second of the hand-written loop
//   x_loop           the engine's time per entity step over the loop's (1 = as fast as by hand)
// The loops take their own draws: they do the same kind of work, not the same trajectory.
//
// OT_BENCH_SCALE (a number, default 1) scales every population, for quick runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "bench/twins/engine.h"
#include "core/engine/model/spatial/direction.h"

namespace {

namespace twins = ot::twins;
using Clock = std::chrono::steady_clock;

using twins::Scale;
using twins::Scaled;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The 24 offsets of a radius-2 Moore neighbourhood, row then column.
std::vector<std::pair<int, int>> Radius2() {
  std::vector<std::pair<int, int>> out;
  for (int dr = -2; dr <= 2; ++dr) {
    for (int dc = -2; dc <= 2; ++dc) {
      if (dr != 0 || dc != 0) out.emplace_back(dr, dc);
    }
  }
  return out;
}

// The direction number whose step is (dr, dc), each -1, 0 or 1 and not both 0.
int DirectionOf(int dr, int dc) {
  for (int n = 1; n <= 8; ++n) {
    const ot::spatial::Offset o =
        ot::spatial::kOffsets[static_cast<size_t>(ot::spatial::kSlots[static_cast<size_t>(n)])];
    if (o.Row == dr && o.Col == dc) return n;
  }
  return 0;
}

// The location expression of the cell at (dr, dc) from pos, written by coordinates or by a
// neighbour chain of one or two steps.
std::string CellAt(int dr, int dc, int side, bool chains) {
  if (!chains) return fmt::format("located_at((row_of(pos) + {}) % {}, (col_of(pos) + {}) % {})", dr, side, dc, side);
  const int r1 = std::clamp(dr, -1, 1);
  const int c1 = std::clamp(dc, -1, 1);
  const std::string first = fmt::format("neighbour(pos, {})", DirectionOf(r1, c1));
  if (r1 == dr && c1 == dc) return first;
  return fmt::format("neighbour({}, {})", first, DirectionOf(dr - r1, dc - c1));
}

// The count of `machine` over the radius-2 neighbourhood.
std::string CountAround(const std::string& machine, int side, bool chains) {
  std::string out;
  for (const auto& [dr, dc] : Radius2()) {
    if (!out.empty()) out += " + ";
    out += fmt::format("num_occupants({}, {})", machine, CellAt(dr, dc, side, chains));
  }
  return out;
}

std::string SegregationYaml(int side, int64_t perKind, bool chains) {
  std::string out = fmt::format(R"Y(type: ostrel_scenario
name: segregation_radius2
run_seed: 31
environment:
  type: grid2d
  boundary: toroidal
  neighbourhood: moore
  size: [{0}, {0}]
state_machines:
)Y",
                                side);
  for (const auto& [self, other] : {std::pair{"Red", "Blue"}, std::pair{"Blue", "Red"}}) {
    out += fmt::format(R"Y(  {0}:
    init_state: Living
    spawn: {{seed: {2}}}
    fields:
      counters: [{{name: tr, init: 0}}, {{name: tc, init: 0}}]
      locations:
        - {{name: pos, tracked: true, init: {{expr: "located_at(random_int({3}), random_int({3}))"}}}}
    states:
      Living:
        decision: first_wins
        events:
          - name: relocate
            conditions:
              - expr: "{4} - ({5})"
                operator: atLeast
                value: 1
            actions:
              - {{type: update, field: tr, operator: set, expr: "random_int({3})"}}
              - {{type: update, field: tc, operator: set, expr: "random_int({3})"}}
              - type: move
                to: "if(num_occupants(Red, located_at(tr, tc)) + num_occupants(Blue, located_at(tr, tc)) == 0, located_at(tr, tc), pos)"
)Y",
                       self, other, perKind, side, CountAround(other, side, chains), CountAround(self, side, chains));
  }
  return out;
}

std::string FloatEnergyYaml(int side, int64_t walkers) {
  return fmt::format(R"Y(type: ostrel_scenario
name: float_energy
run_seed: 37
environment:
  type: grid2d
  boundary: toroidal
  size: [{0}, {0}]
  layers:
    grass: {{type: int, init: {{expr: "if(random() < 0.5, 1, 0)"}}}}
state_machines:
  Walker:
    init_state: Grazing
    spawn: {{seed: {1}}}
    fields:
      measures: [{{name: energy, init: 10.0}}]
      locations:
        - {{name: pos, tracked: true, init: {{expr: "located_at(random_int({0}), random_int({0}))"}}}}
    states:
      Grazing:
        decision: first_wins
        events:
          - name: graze
            actions:
              - {{type: move, direction: "1 + random_int(4)"}}
              - {{type: update, field: energy, operator: set, expr: "energy + if(cell_value(grass, pos) > 0, 4.0, 0.0) - 1.0"}}
)Y",
                     side, walkers);
}

std::string ConditionsYaml(int64_t people) {
  return fmt::format(R"Y(type: ostrel_scenario
name: several_conditions
run_seed: 41
state_machines:
  Person:
    init_state: Active
    spawn: {{seed: {0}}}
    fields:
      counters: [{{name: a, init: {{expr: "random_int(10)"}}}}, {{name: b, init: {{expr: "random_int(17)"}}}}]
      measures: [{{name: x, init: {{expr: "random() * 20.0"}}}}]
    states:
      Active:
        decision: first_wins
        events:
          - name: spend
            conditions:
              - {{field: a, operator: atLeast, value: 5}}
              - {{expr: "x * 1.5 + b", operator: atMost, value: 40.0}}
              - {{expr: "random()", operator: atMost, value: 0.3}}
            actions:
              - {{type: update, field: a, operator: set, expr: "a - 5"}}
              - {{type: update, field: x, operator: set, expr: "x + 0.5"}}
          - name: earn
            actions:
              - {{type: update, field: a, operator: set, expr: "a + 1"}}
              - {{type: update, field: b, operator: set, expr: "(b + 3) % 17"}}
)Y",
                     people);
}

// ---- The hand-written loops ----

// Fisher-Yates over the agents, as a turn's order is shuffled.
void Shuffle(std::vector<int32_t>& order, ot::random::Pcg& rng) {
  for (size_t i = order.size(); i > 1; --i) {
    std::swap(order[i - 1], order[static_cast<size_t>(ot::random::Int64n(rng, static_cast<int64_t>(i)))]);
  }
}

struct SegregationLoop {
  int side;
  ot::random::Pcg rng;
  std::vector<int8_t> grid;  // the kind on each cell, -1 for none
  std::vector<int32_t> cell;
  std::vector<int8_t> kind;
  std::vector<int32_t> order;
  int64_t steps = 0;

  SegregationLoop(int side_, int64_t perKind, uint64_t seed)
      : side(side_), rng(seed, 5), grid(static_cast<size_t>(side_) * side_, -1) {
    for (int8_t k = 0; k < 2; ++k) {
      for (int64_t i = 0; i < perKind; ++i) {
        int32_t c = 0;
        do {
          c = static_cast<int32_t>(ot::random::Int64n(rng, static_cast<int64_t>(grid.size())));
        } while (grid[static_cast<size_t>(c)] >= 0);
        grid[static_cast<size_t>(c)] = k;
        order.push_back(static_cast<int32_t>(cell.size()));
        cell.push_back(c);
        kind.push_back(k);
      }
    }
  }

  void Run(int64_t turns) {
    const auto offsets = Radius2();
    for (int64_t t = 0; t < turns; ++t) {
      Shuffle(order, rng);
      for (const int32_t a : order) {
        ++steps;
        const int r = cell[static_cast<size_t>(a)] / side;
        const int c = cell[static_cast<size_t>(a)] % side;
        int alike = 0;
        int unlike = 0;
        for (const auto& [dr, dc] : offsets) {
          const int8_t k = grid[static_cast<size_t>((r + dr + side) % side * side + (c + dc + side) % side)];
          alike += k == kind[static_cast<size_t>(a)] ? 1 : 0;
          unlike += k >= 0 && k != kind[static_cast<size_t>(a)] ? 1 : 0;
        }
        if (unlike - alike < 1) continue;
        const auto tr = static_cast<int32_t>(ot::random::Int64n(rng, side));
        const auto tc = static_cast<int32_t>(ot::random::Int64n(rng, side));
        const int32_t to = tr * side + tc;
        if (grid[static_cast<size_t>(to)] >= 0) continue;
        grid[static_cast<size_t>(to)] = kind[static_cast<size_t>(a)];
        grid[static_cast<size_t>(cell[static_cast<size_t>(a)])] = -1;
        cell[static_cast<size_t>(a)] = to;
      }
    }
  }
};

struct FloatEnergyLoop {
  int side;
  ot::random::Pcg rng;
  std::vector<int8_t> grass;
  std::vector<int32_t> row, col;
  std::vector<double> energy;
  std::vector<int32_t> order;
  int64_t steps = 0;

  FloatEnergyLoop(int side_, int64_t walkers, uint64_t seed) : side(side_), rng(seed, 7) {
    grass.resize(static_cast<size_t>(side) * side);
    for (auto& g : grass) g = ot::random::Float64(rng) < 0.5 ? 1 : 0;
    for (int64_t i = 0; i < walkers; ++i) {
      row.push_back(static_cast<int32_t>(ot::random::Int64n(rng, side)));
      col.push_back(static_cast<int32_t>(ot::random::Int64n(rng, side)));
      energy.push_back(10.0);
      order.push_back(static_cast<int32_t>(i));
    }
  }

  void Run(int64_t turns) {
    for (int64_t t = 0; t < turns; ++t) {
      Shuffle(order, rng);
      for (const int32_t w : order) {
        ++steps;
        const auto a = static_cast<size_t>(w);
        const ot::spatial::Offset o = ot::spatial::kOffsets[static_cast<size_t>(
            ot::spatial::kSlots[static_cast<size_t>(1 + ot::random::Int64n(rng, 4))])];
        row[a] = (row[a] + o.Row + side) % side;
        col[a] = (col[a] + o.Col + side) % side;
        const double gain = grass[static_cast<size_t>(row[a] * side + col[a])] > 0 ? 4.0 : 0.0;
        energy[a] = energy[a] + gain - 1.0;
      }
    }
  }
};

struct ConditionsLoop {
  ot::random::Pcg rng;
  std::vector<int64_t> a, b;
  std::vector<double> x;
  std::vector<int32_t> order;
  int64_t steps = 0;

  ConditionsLoop(int64_t people, uint64_t seed) : rng(seed, 9) {
    for (int64_t i = 0; i < people; ++i) {
      a.push_back(ot::random::Int64n(rng, 10));
      b.push_back(ot::random::Int64n(rng, 17));
      x.push_back(ot::random::Float64(rng) * 20.0);
      order.push_back(static_cast<int32_t>(i));
    }
  }

  void Run(int64_t turns) {
    for (int64_t t = 0; t < turns; ++t) {
      Shuffle(order, rng);
      for (const int32_t w : order) {
        ++steps;
        const auto i = static_cast<size_t>(w);
        if (a[i] >= 5 && x[i] * 1.5 + static_cast<double>(b[i]) <= 40.0 && ot::random::Float64(rng) <= 0.3) {
          a[i] -= 5;
          x[i] += 0.5;
        } else {
          a[i] += 1;
          b[i] = (b[i] + 3) % 17;
        }
      }
    }
  }
};

// ---- The benchmark ----

struct Model {
  std::string yaml;
  int64_t turns;
  // Builds the loop and runs it for the turns: its seconds and steps.
  std::function<std::pair<double, int64_t>(int64_t turns)> loop;
};

template <class Loop>
std::pair<double, int64_t> TimeLoop(Loop loop, int64_t turns) {
  const auto start = Clock::now();
  loop.Run(turns);
  return {Since(start), loop.steps};
}

Model ModelOf(const std::string& name) {
  const int side = static_cast<int>(std::lround(200 * std::sqrt(Scale())));
  const int64_t perKind = static_cast<int64_t>(side) * side * 3 / 10;
  if (name == "segregation_coords" || name == "segregation_chains") {
    return {SegregationYaml(side, perKind, name == "segregation_chains"), 10,
            [=](int64_t turns) { return TimeLoop(SegregationLoop(side, perKind, 31), turns); }};
  }
  if (name == "float_energy") {
    const int64_t walkers = Scaled(200'000);
    return {FloatEnergyYaml(500, walkers), 20,
            [=](int64_t turns) { return TimeLoop(FloatEnergyLoop(500, walkers, 37), turns); }};
  }
  const int64_t people = Scaled(500'000);
  return {ConditionsYaml(people), 20, [=](int64_t turns) { return TimeLoop(ConditionsLoop(people, 41), turns); }};
}

void BM_EnvModel(benchmark::State& state, const std::string& name) {
  const Model m = ModelOf(name);
  auto cfg = twins::CompileScenario(m.yaml);
  if (!cfg.has_value()) {
    state.SkipWithError(cfg.error().message().c_str());
    return;
  }
  double engineSeconds = 0;
  int64_t engineSteps = 0;
  std::pair<double, int64_t> loop;
  for (auto _ : state) {
    loop = m.loop(m.turns);
    auto run = twins::StartEngine(*cfg, false);
    if (!run.has_value()) {
      state.SkipWithError(run.error().message().c_str());
      return;
    }
    const auto start = Clock::now();
    if (ot::Status st = twins::Advance(*run, m.turns); !st.ok()) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
    engineSeconds = Since(start);
    engineSteps = twins::EngineSteps(*run->Run);
    state.SetIterationTime(engineSeconds);
  }
  const double engineRate = static_cast<double>(engineSteps) / engineSeconds;
  const double loopRate = static_cast<double>(loop.second) / loop.first;
  state.counters["engine_steps/s"] = engineRate;
  state.counters["loop_steps/s"] = loopRate;
  state.counters["x_loop"] = loopRate / engineRate;
}

const bool kRegistered = [] {
  ot::log::Default().SetMinLevel(ot::log::Level::kWarn);
  for (const char* name : {"segregation_coords", "segregation_chains", "float_energy", "several_conditions"}) {
    benchmark::RegisterBenchmark(fmt::format("BM_EnvModel/{}", name).c_str(),
                                 [name](benchmark::State& s) { BM_EnvModel(s, name); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
