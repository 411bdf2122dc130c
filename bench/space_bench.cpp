// The run-time environment beside its limits, timed in the same iterations so that the printed
// ratio holds on a shared machine:
// - diffusion of a 4096 x 4096 float layer by an environment rule, beside the same stencil
//   written by hand over a std::vector<double> (held copy, fused multiply-subtract, shares that
//   would leave the grid kept in the cell);
// - A* questions on a 1024 x 1024 grid with 20% walls, beside a plain breadth-first search from
//   the target that stops when it reaches the source.
//
// Counters: limit_ms (the limit, per iteration), ratio (measured / limit), cells_per_s or
// paths_per_s (the measured call).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/model/environment_rule.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/runtime/eval/rules.h"
#include "core/engine/runtime/space/search.h"
#include "core/engine/runtime/space/world.h"

namespace ot::space {
namespace {

using Clock = std::chrono::steady_clock;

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

void Report(benchmark::State& state, const Timing& t, const char* rate_name, double per_iteration) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["limit_ms"] = 1e3 * t.limit / n;
  state.counters["ratio"] = t.limit > 0 ? t.measured / t.limit : 0;
  state.counters[rate_name] = t.measured > 0 ? per_iteration * n / t.measured : 0;
}

// A grid environment of rows x cols; with `walls` a blocking int layer "wall" with that share
// of blocked cells, and a float layer "food" of zeros.
std::shared_ptr<spatial::Environment> GridEnv(int32_t rows, int32_t cols, double walls) {
  auto env = std::make_shared<spatial::Environment>();
  env->Rows = rows;
  env->Cols = cols;
  if (walls > 0) {
    auto wall = std::make_shared<spatial::Int8Cells>();
    ot::random::Pcg rng(11, 3);
    wall->Values.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    for (int8_t& v : wall->Values) v = ot::random::Float64(rng) < walls ? 1 : 0;
    env->Layers.push_back(spatial::Layer{.Name = "wall", .Cells = wall});
    env->BlockedBy = 0;
  }
  env->Layers.push_back(
      spatial::Layer{.Name = "food",
                     .Float = true,
                     .Cells = std::make_shared<spatial::ConstCells>(spatial::ConstCells{{.Float = true}})});
  return env;
}

// The same stencil as the diffuse rule on a bounded von_neumann grid, written directly.
void PlainDiffuse(std::vector<double>& live, std::vector<double>& held, int32_t rows, int32_t cols, double rate) {
  held = live;
  const double* h = held.data();
  double* v = live.data();
  static constexpr int kRow[4] = {-1, 0, 1, 0};
  static constexpr int kCol[4] = {0, -1, 0, 1};
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t i = int64_t{r} * cols + c;
      const double x = h[i];
      if (x == 0) continue;
      const double share = (x * rate) / 4;
      v[i] = std::fma(-rate, x, v[i]);
      for (int j = 0; j < 4; ++j) {
        const int32_t nr = r + kRow[j];
        const int32_t nc = c + kCol[j];
        const bool off = nr < 0 || nr >= rows || nc < 0 || nc >= cols;
        v[off ? i : int64_t{nr} * cols + nc] += share;
      }
    }
  }
}

void BM_Diffuse4096(benchmark::State& state) {
  constexpr int32_t kSide = 4096;
  auto env = GridEnv(kSide, kSide, 0);
  const std::vector<model::StateMachine> none;
  auto world = World::New(env, none, nullptr, model::UpdateMode::kAsync);
  const int64_t cells = world->CellCount();
  std::vector<double> plain(static_cast<size_t>(cells));
  std::vector<double> held;
  ot::random::Pcg rng(5, 9);
  for (int64_t i = 0; i < cells; ++i) {
    const double v = ot::random::Float64(rng) + 0.5;
    plain[static_cast<size_t>(i)] = v;
    world->Write(0, world->Location(i), model::UpdateOp::kSet, {.Kind = model::ValueTypeEnum::kFloat, .F = v});
  }
  const std::vector<model::EnvironmentRule> rules_list = {{.Layer = 0, .Step = model::Diffuse{.Rate = 0.1}}};
  eval::Rules rules(*world, rules_list);
  Search search;
  eval::Faults faults;
  const Timing t = Interleaved(
      state, [&] { rules.Step(0, search, &rng, faults); }, [&] { PlainDiffuse(plain, held, kSide, kSide, 0.1); });
  // Both sides ran the same passes from the same values: they agree to the bit.
  const auto& food = std::get<std::shared_ptr<spatial::FloatCells>>(world->Layer(0).Cells)->Values;
  if (food != plain) {
    std::fprintf(stderr, "diffusion differs from the plain stencil\n");
    std::abort();
  }
  Report(state, t, "cells_per_s", static_cast<double>(cells));
}
BENCHMARK(BM_Diffuse4096)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Steps from target to source by a plain breadth-first search over open cells; -1 when unreachable.
int32_t PlainSteps(const std::vector<int8_t>& wall, int32_t side, int32_t source, int32_t target,
                   std::vector<int32_t>& dist, std::vector<int32_t>& queue) {
  dist.assign(wall.size(), -1);
  queue.clear();
  dist[static_cast<size_t>(target)] = 0;
  queue.push_back(target);
  static constexpr int kRow[4] = {-1, 0, 1, 0};
  static constexpr int kCol[4] = {0, -1, 0, 1};
  for (size_t head = 0; head < queue.size(); ++head) {
    const int32_t cell = queue[head];
    if (cell == source) return dist[static_cast<size_t>(cell)];
    const int32_t r = cell / side;
    const int32_t c = cell % side;
    for (int j = 0; j < 4; ++j) {
      const int32_t nr = r + kRow[j];
      const int32_t nc = c + kCol[j];
      if (nr < 0 || nr >= side || nc < 0 || nc >= side) continue;
      const int32_t next = nr * side + nc;
      if (wall[static_cast<size_t>(next)] != 0 || dist[static_cast<size_t>(next)] >= 0) continue;
      dist[static_cast<size_t>(next)] = dist[static_cast<size_t>(cell)] + 1;
      queue.push_back(next);
    }
  }
  return -1;
}

void BM_AStar1024(benchmark::State& state) {
  constexpr int32_t kSide = 1024;
  constexpr int kPaths = 64;
  auto env = GridEnv(kSide, kSide, 0.20);
  const std::vector<model::StateMachine> none;
  auto world = World::New(env, none, nullptr, model::UpdateMode::kAsync);
  const auto& wall = std::get<std::shared_ptr<spatial::Int8Cells>>(env->Layers[0].Cells)->Values;
  // Open pairs up to 256 cells apart in each axis.
  ot::random::Pcg rng(3, 4);
  std::vector<std::pair<int32_t, int32_t>> pairs;
  while (pairs.size() < 4096) {
    const auto a = static_cast<int32_t>(ot::random::Int64n(rng, int64_t{kSide} * kSide));
    const int32_t dr = static_cast<int32_t>(ot::random::Int64n(rng, 513)) - 256;
    const int32_t dc = static_cast<int32_t>(ot::random::Int64n(rng, 513)) - 256;
    const int32_t r = a / kSide + dr;
    const int32_t c = a % kSide + dc;
    if (r < 0 || r >= kSide || c < 0 || c >= kSide) continue;
    const int32_t b = r * kSide + c;
    if (wall[static_cast<size_t>(a)] != 0 || wall[static_cast<size_t>(b)] != 0) continue;
    pairs.emplace_back(a, b);
  }
  Search search;
  std::vector<int32_t> dist, queue;
  size_t next = 0;
  int64_t found = 0;
  const Timing t = Interleaved(
      state,
      [&] {
        for (int k = 0; k < kPaths; ++k) {
          const auto [a, b] = pairs[(next + static_cast<size_t>(k)) % pairs.size()];
          found += search.PathDistance(*world, world->Location(a), world->Location(b)).has_value() ? 1 : 0;
        }
      },
      [&] {
        for (int k = 0; k < kPaths; ++k) {
          const auto [a, b] = pairs[(next + static_cast<size_t>(k)) % pairs.size()];
          benchmark::DoNotOptimize(PlainSteps(wall, kSide, a, b, dist, queue));
        }
        next += kPaths;
      });
  benchmark::DoNotOptimize(found);
  Report(state, t, "paths_per_s", kPaths);
  state.counters["fields_built"] = static_cast<double>(search.Stats().FieldsBuilt);
}
BENCHMARK(BM_AStar1024)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ot::space
