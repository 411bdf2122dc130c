// The grid and topology searches on large spaces, each beside its limit: a plain breadth-first
// search written directly over a std::vector<int32_t> (walls marked -2, distances from -1),
// timed in the same iterations so that the printed ratio holds on a shared machine.
//
// Counters: limit_ms (the plain search, per iteration), ratio (measured / limit), bytes (the
// structures the measured call reads and writes) and peak_rss_MiB (the process so far).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/spatial/links.h"
#include "core/engine/spatial/routes.h"
#include "core/engine/spatial/steps.h"
#include "core/engine/spatial/walls.h"

namespace ot::spatialalgo {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// A rows x cols grid with about `wall_share` of its cells blocked (never cell 0), drawn from a
// fixed seed; 1 marks a wall.
std::unique_ptr<spatial::Environment> WalledGrid(int32_t rows, int32_t cols, double wall_share,
                                                 spatial::Neighbourhood neighbourhood) {
  auto env = std::make_unique<spatial::Environment>();
  env->Rows = rows;
  env->Cols = cols;
  env->Neighbourhood = neighbourhood;
  auto wall = std::make_shared<spatial::BitCells>();
  const int64_t cells = env->CellCount();
  wall->Count = cells;
  wall->Values.assign(static_cast<size_t>((cells + 63) / 64), 0);
  random::Pcg rng(2026, 12);
  for (int64_t cell = 1; cell < cells; ++cell) {
    if (random::Float64(rng) < wall_share) wall->Values[static_cast<size_t>(cell / 64)] |= uint64_t{1} << (cell % 64);
  }
  env->Layers = {spatial::Layer{.Name = "wall", .Cells = wall}};
  env->BlockedBy = 0;
  return env;
}

// The limit's grid: -2 for a wall, -1 for an open cell.
std::vector<int32_t> PlainGrid(const spatial::Environment& env) {
  std::vector<int32_t> grid(static_cast<size_t>(env.CellCount()));
  for (int64_t cell = 0; cell < env.CellCount(); ++cell) {
    grid[static_cast<size_t>(cell)] = env.Blocks(env.Layers, cell) ? -2 : -1;
  }
  return grid;
}

// The limit: breadth-first distances from `target` over 4 (or 8) bounded neighbours.
void PlainBfs(const std::vector<int32_t>& walls, int32_t rows, int32_t cols, bool moore, int32_t target,
              std::vector<int32_t>& dist, std::vector<int32_t>& queue) {
  static constexpr int kDr[] = {-1, 0, 1, 0, -1, 1, 1, -1};
  static constexpr int kDc[] = {0, -1, 0, 1, 1, 1, -1, -1};
  const int dirs = moore ? 8 : 4;
  dist = walls;
  queue.clear();
  dist[static_cast<size_t>(target)] = 0;
  queue.push_back(target);
  for (size_t head = 0; head < queue.size(); ++head) {
    const int32_t cell = queue[head];
    const int32_t r = cell / cols;
    const int32_t c = cell % cols;
    for (int d = 0; d < dirs; ++d) {
      const int32_t nr = r + kDr[d];
      const int32_t nc = c + kDc[d];
      if (nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
      int32_t& next = dist[static_cast<size_t>(nr * cols + nc)];
      if (next != -1) continue;
      next = dist[static_cast<size_t>(cell)] + 1;
      queue.push_back(nr * cols + nc);
    }
  }
}

struct Timing {
  double measured = 0;
  double limit = 0;
};

void Report(benchmark::State& state, const Timing& t, double bytes) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["limit_ms"] = 1e3 * t.limit / n;
  state.counters["ratio"] = t.limit > 0 ? t.measured / t.limit : 0;
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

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

// A step field toward one target on a 4096 x 4096 grid with 10% walls (too large for the
// all-pairs tables, so this is what a search on it does), plus the first step from a far cell.
void BM_StepField4096(benchmark::State& state) {
  const auto neighbourhood = static_cast<spatial::Neighbourhood>(state.range(0));
  const auto env = WalledGrid(4096, 4096, 0.10, neighbourhood);
  const auto topology = BuildTopology(*env, env->Layers);
  const std::vector<int32_t> plain = PlainGrid(*env);
  const bool moore = neighbourhood == spatial::Neighbourhood::kMoore;
  std::vector<int32_t> dist, queue, plain_dist, plain_queue;
  const int64_t far = env->CellCount() - 1;
  const Timing t = Interleaved(
      state,
      [&] {
        FillField(*topology, 0, dist, queue);
        benchmark::DoNotOptimize(FirstStep(*topology, far, 0, dist));
      },
      [&] { PlainBfs(plain, 4096, 4096, moore, 0, plain_dist, plain_queue); });
  // Masks 2 bytes, distances and queue 4 bytes each, per cell.
  Report(state, t, 10.0 * static_cast<double>(env->CellCount()));
}
BENCHMARK(BM_StepField4096)->Arg(0)->Arg(1)->ArgName("moore")->UseManualTime()->Unit(benchmark::kMillisecond);

// The wall structure of the same grid, built once per run of a scenario whose walls change.
void BM_BuildTopology4096(benchmark::State& state) {
  const auto env = WalledGrid(4096, 4096, 0.10, spatial::Neighbourhood::kMoore);
  const std::vector<int32_t> plain = PlainGrid(*env);
  std::vector<int32_t> plain_dist, plain_queue;
  const Timing t = Interleaved(
      state, [&] { benchmark::DoNotOptimize(BuildTopology(*env, env->Layers)); },
      [&] { PlainBfs(plain, 4096, 4096, true, 0, plain_dist, plain_queue); });
  Report(state, t, 2.0 * static_cast<double>(env->CellCount()));
}
BENCHMARK(BM_BuildTopology4096)->UseManualTime()->Unit(benchmark::kMillisecond);

// All-pairs step tables at their largest: 2364 open cells (a 12 x 197 grid), against one plain
// search per open cell.
void BM_BuildTablesAtTheLimit(benchmark::State& state) {
  const auto env = WalledGrid(12, 197, 0.0, spatial::Neighbourhood::kMoore);
  const auto topology = BuildTopology(*env, env->Layers);
  const std::vector<int32_t> plain = PlainGrid(*env);
  std::vector<int32_t> plain_dist, plain_queue;
  const Timing t = Interleaved(
      state, [&] { benchmark::DoNotOptimize(BuildTables(*topology)); },
      [&] {
        for (int32_t target = 0; target < 12 * 197; ++target) {
          PlainBfs(plain, 12, 197, true, target, plain_dist, plain_queue);
        }
      });
  Report(state, t, 3.0 * 2364 * 2364 + 2.0 * 2364);
}
BENCHMARK(BM_BuildTablesAtTheLimit)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every node's cost and first hop toward one node of a 1024 x 1024 lattice (1,048,576 nodes),
// against the plain search over the same grid: with unit costs (breadth-first order) and with
// a float weight on every edge (the heap).
void BM_RouteOnLattice(benchmark::State& state) {
  constexpr int32_t kSide = 1024;
  const Pairs pairs = LatticePairs(kSide, kSide, spatial::Neighbourhood::kVonNeumann, false);
  spatial::Graph graph;
  graph.IDs.resize(static_cast<size_t>(kSide) * kSide);
  graph.From = pairs.From;
  graph.To = pairs.To;
  if (state.range(0) == 1) {
    std::vector<double> weights(pairs.From.size());
    for (size_t e = 0; e < weights.size(); ++e) weights[e] = 1.0 + static_cast<double>(e % 7) * 0.125;
    graph.Attrs.push_back(spatial::EdgeAttr{.Name = "cost", .Float = true, .Floats = std::move(weights)});
    graph.Weight = 0;
  }
  Link(graph);
  const std::vector<int32_t> plain(static_cast<size_t>(kSide) * kSide, -1);
  std::vector<int32_t> plain_dist, plain_queue;
  spatial::Route row;
  RouteScratch scratch;
  const int32_t target = kSide / 2 * kSide + kSide / 2;
  const Timing t = Interleaved(
      state, [&] { FillRoute(graph, target, row, scratch); },
      [&] { PlainBfs(plain, kSide, kSide, false, target, plain_dist, plain_queue); });
  // The row (8 + 4 bytes per node), the links (offsets, targets, edge ids) and the heap.
  const double links = 4.0 * static_cast<double>(graph.Out->Offsets.size() + 2 * graph.Out->Targets.size());
  Report(state, t,
         12.0 * static_cast<double>(graph.Nodes()) + links +
             static_cast<double>(scratch.heap.capacity() * sizeof(RouteItem)));
}
BENCHMARK(BM_RouteOnLattice)->Arg(0)->Arg(1)->ArgName("weighted")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ot::spatialalgo
