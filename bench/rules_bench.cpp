// Environment rules written per cell, beside the same rules written by hand, timed in the same
// iterations so that the printed ratio holds on a shared machine:
// - a forest fire on a 500 x 500 toroidal grid, one int layer "state" (0 empty, 1 tree,
//   2 burning) and one set rule: a burning cell becomes empty, a tree catches fire with
//   probability 0.7 when one of its four neighbours burns, an empty cell grows a tree with
//   probability 0.01;
// - a diffusion on a 500 x 500 toroidal grid written as a set rule over one float layer:
//   each cell keeps 0.8 of its value and takes 0.05 of the sum of its four neighbours.
// The hand-written side keeps the old values in a second buffer, draws from its own stream in
// the order the rule does, and must reach the same cells to the bit.
//
// Counters: limit_ms (the limit, per iteration), ratio (measured / limit), cells_per_s (the
// measured rule pass).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/config.h"
#include "core/engine/model/environment_rule.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/runtime/eval/rules.h"
#include "core/engine/runtime/space/search.h"
#include "core/engine/runtime/space/world.h"

namespace ot::eval {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSide = 500;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Timing {
  double measured = 0;
  double limit = 0;
};

// Times `measured` and then `limit` in every iteration; the benchmark's time is the measured
// call's alone (manual time), the limit's is reported beside it.
template <class Measured, class Limit>
Timing Interleaved(benchmark::State& state, Measured&& measured, Limit&& limit) {
  Timing t;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    measured();
    const double took = Seconds(start);
    const Clock::time_point limit_start = Clock::now();
    limit();
    t.limit += Seconds(limit_start);
    t.measured += took;
    state.SetIterationTime(took);
  }
  return t;
}

void Report(benchmark::State& state, const Timing& t) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["limit_ms"] = 1e3 * t.limit / n;
  state.counters["ratio"] = t.limit > 0 ? t.measured / t.limit : 0;
  state.counters["cells_per_s"] = t.measured > 0 ? double{kSide} * kSide * n / t.measured : 0;
}

// A toroidal von_neumann grid of one layer holding `values`.
template <class Cells, class T>
std::shared_ptr<spatial::Environment> OneLayerGrid(const char* name, bool is_float, std::vector<T> values) {
  auto env = std::make_shared<spatial::Environment>();
  env->Rows = kSide;
  env->Cols = kSide;
  env->Boundary = spatial::Boundary::kToroidal;
  auto cells = std::make_shared<Cells>();
  cells->Values = std::move(values);
  env->Layers.push_back(spatial::Layer{.Name = name, .Float = is_float, .Cells = cells});
  env->LayerIndex[name] = 0;
  return env;
}

// The rule's program compiled against the environment and kept with its run form, as a loaded
// scenario's programs are.
std::shared_ptr<const model::ExprProgram> Compile(std::string_view src,
                                                  std::shared_ptr<const spatial::Environment> env) {
  model::Config cfg;
  cfg.Environment = std::move(env);
  Result<model::ExprProgram> p = calc::CompileExpression(src, calc::CellScope{.Config = &cfg}, calc::Want::kWantNumber,
                                                         provenance::ConfigPath::Environment());
  if (!p.has_value()) {
    std::fprintf(stderr, "%s: %s\n", std::string(src).c_str(), p.error().message().c_str());
    std::abort();
  }
  auto program = std::make_shared<const model::ExprProgram>(std::move(*p));
  calc::KeepLowered(*program);
  return program;
}

// The toroidal von_neumann neighbours of cell (r, c) in slot order: north, west, south, east.
std::array<int64_t, 4> Around(int32_t r, int32_t c) {
  const int32_t up = r == 0 ? kSide - 1 : r - 1;
  const int32_t down = r == kSide - 1 ? 0 : r + 1;
  const int32_t left = c == 0 ? kSide - 1 : c - 1;
  const int32_t right = c == kSide - 1 ? 0 : c + 1;
  return {int64_t{up} * kSide + c, int64_t{r} * kSide + left, int64_t{down} * kSide + c, int64_t{r} * kSide + right};
}

constexpr std::string_view kForestFire =
    "if(cell_value(state, cell) == 2, 0,"
    " if(cell_value(state, cell) == 1,"
    "  if(and(or(or(cell_value(state, neighbour(cell, dir_north)) == 2, cell_value(state, neighbour(cell, dir_east)) "
    "== 2),"
    "            or(cell_value(state, neighbour(cell, dir_south)) == 2, cell_value(state, neighbour(cell, dir_west)) "
    "== 2)),"
    "         random() < 0.7), 2, 1),"
    "  if(random() < 0.01, 1, 0)))";

// The forest fire by hand: the same cells, the same draws in the same order.
void PlainForestFire(std::vector<int64_t>& live, std::vector<int64_t>& held, ot::random::Pcg& rng) {
  std::swap(live, held);
  for (int32_t r = 0; r < kSide; ++r) {
    for (int32_t c = 0; c < kSide; ++c) {
      const int64_t i = int64_t{r} * kSide + c;
      const int64_t s = held[static_cast<size_t>(i)];
      int64_t next = 0;
      if (s == 1) {
        bool burning = false;
        for (const int64_t n : Around(r, c)) burning |= held[static_cast<size_t>(n)] == 2;
        next = burning && ot::random::Float64(rng) < 0.7 ? 2 : 1;
      } else if (s == 0) {
        next = ot::random::Float64(rng) < 0.01 ? 1 : 0;
      }
      live[static_cast<size_t>(i)] = next;
    }
  }
}

void BM_ForestFire500(benchmark::State& state) {
  ot::random::Pcg seed(7, 3);
  std::vector<int64_t> plain(static_cast<size_t>(kSide) * kSide);
  for (int64_t& v : plain) {
    const double u = ot::random::Float64(seed);
    v = u < 0.005 ? 2 : (u < 0.55 ? 1 : 0);
  }
  auto env = OneLayerGrid<spatial::Int64Cells>("state", false, plain);
  const std::vector<model::StateMachine> none;
  auto world = space::World::New(env, none, nullptr, model::UpdateMode::kAsync);
  const std::vector<model::EnvironmentRule> list = {
      {.Layer = 0, .Step = model::Assign{.Op = model::UpdateOp::kSet, .Expr = Compile(kForestFire, env)}}};
  Rules rules(*world, list);
  space::Search search;
  Faults faults;
  ot::random::Pcg rng(11, 5);
  ot::random::Pcg plain_rng(11, 5);
  std::vector<int64_t> held(plain.size());
  int64_t turn = 0;
  const Timing t = Interleaved(
      state, [&] { rules.Step(turn++, search, &rng, faults); }, [&] { PlainForestFire(plain, held, plain_rng); });
  for (int64_t i = 0; i < world->CellCount(); ++i) {
    if (world->ReadCell(0, i)->I != plain[static_cast<size_t>(i)]) {
      std::fprintf(stderr, "the forest fire differs from the plain loop at cell %lld\n", static_cast<long long>(i));
      std::abort();
    }
  }
  Report(state, t);
}
BENCHMARK(BM_ForestFire500)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr std::string_view kDiffusion = "cell_value(food, cell) * 0.8 + 0.05 * sum_neighbours(food, cell)";

// The diffusion by hand: each cell from the old values, its neighbours summed in slot order.
void PlainDiffusion(std::vector<double>& live, std::vector<double>& held) {
  std::swap(live, held);
  for (int32_t r = 0; r < kSide; ++r) {
    for (int32_t c = 0; c < kSide; ++c) {
      const int64_t i = int64_t{r} * kSide + c;
      double sum = 0;
      for (const int64_t n : Around(r, c)) sum += held[static_cast<size_t>(n)];
      const double kept = held[static_cast<size_t>(i)] * 0.8;
      const double taken = 0.05 * sum;
      live[static_cast<size_t>(i)] = kept + taken;
    }
  }
}

void BM_Diffusion500(benchmark::State& state) {
  ot::random::Pcg seed(5, 9);
  std::vector<double> plain(static_cast<size_t>(kSide) * kSide);
  for (double& v : plain) v = ot::random::Float64(seed) * 10;
  auto env = OneLayerGrid<spatial::FloatCells>("food", true, plain);
  const std::vector<model::StateMachine> none;
  auto world = space::World::New(env, none, nullptr, model::UpdateMode::kAsync);
  const std::vector<model::EnvironmentRule> list = {
      {.Layer = 0, .Step = model::Assign{.Op = model::UpdateOp::kSet, .Expr = Compile(kDiffusion, env)}}};
  Rules rules(*world, list);
  space::Search search;
  Faults faults;
  ot::random::Pcg rng(1, 1);
  std::vector<double> held(plain.size());
  int64_t turn = 0;
  const Timing t = Interleaved(
      state, [&] { rules.Step(turn++, search, &rng, faults); }, [&] { PlainDiffusion(plain, held); });
  for (int64_t i = 0; i < world->CellCount(); ++i) {
    if (world->ReadCell(0, i)->F != plain[static_cast<size_t>(i)]) {
      std::fprintf(stderr, "the diffusion differs from the plain loop at cell %lld\n", static_cast<long long>(i));
      std::abort();
    }
  }
  Report(state, t);
}
BENCHMARK(BM_Diffusion500)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace ot::eval
