// The entity store's read paths over 10 million rows, each beside its limit: the same loop over
// a plain std::vector<double>, timed in the same iterations so that the printed ratio holds on
// a shared machine.
//
//   BM_ScanFloatColumn       ForEach over a machine in the live frame, reading one float field
//                            per row through Frame::Float (arg: 0 flat, 1 segmented)
//   BM_RandomReadThroughFrame  Frame::Access of a handle, then Frame::Float, for 1 million
//                            random rows (arg as above)
//
// Counters: limit_ms (the plain loop, per iteration) and ratio (measured / limit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/random/pcg.h"
#include "base/random/random.h"
#include "core/engine/store/store.h"

namespace ot::store {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kRows = 10'000'000;
constexpr int64_t kProbes = 1'000'000;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Timing {
  double measured = 0;
  double limit = 0;
};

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

void Report(benchmark::State& state, const Timing& t, int64_t items) {
  state.counters["limit_ms"] = 1e3 * t.limit / static_cast<double>(state.iterations());
  state.counters["ratio"] = t.limit > 0 ? t.measured / t.limit : 0;
  state.SetItemsProcessed(state.iterations() * items);
}

// A machine with one float field, its store in the given layout holding kRows active rows
// whose values are also kept in a plain vector.
struct Table {
  model::StateMachine machine{.Name = "Cell"};
  std::unique_ptr<ArchetypeEntityStore> st;
  std::vector<double> plain;

  explicit Table(bool segmented) {
    machine.Fields.push_back({.Name = "x", .ValueType = model::ValueTypeEnum::kFloat});
    machine.FieldMapping.push_back({.ValueType = model::ValueTypeEnum::kFloat, .SliceIndex = 0});
    machine.FloatCount = 1;
    st = NewArchetypeEntityStore(std::string(segmented ? LayoutSegmented : LayoutFlat), {&machine}, {{"Cell", 0}});
    Archetype& a = *st->Archetype(0);
    plain.resize(static_cast<size_t>(kRows));
    random::Pcg rng(2026, 0);
    for (int64_t row = 0; row < kRows; ++row) {
      a.appendRow(nullptr);
      const double x = random::Float64(rng);
      ArchetypeView{&a, row}.SetFloat(0, x);
      plain[static_cast<size_t>(row)] = x;
    }
    a.ActiveCount = a.TotalCount;
  }
};

void BM_ScanFloatColumn(benchmark::State& state) {
  const Table t(state.range(0) != 0);
  const Frame live = t.st->Frame(model::Frame::kLive);
  const Timing timing = Interleaved(
      state,
      [&] {
        double sum = 0;
        live.ForEach("Cell", [&](model::EntityHandle, ArchetypeView v) { sum += live.Float(v, 0); });
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        double sum = 0;
        for (const double x : t.plain) sum += x;
        benchmark::DoNotOptimize(sum);
      });
  Report(state, timing, kRows);
}
BENCHMARK(BM_ScanFloatColumn)->Arg(0)->Arg(1)->ArgName("segmented")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RandomReadThroughFrame(benchmark::State& state) {
  const Table t(state.range(0) != 0);
  const Frame live = t.st->Frame(model::Frame::kLive);
  std::vector<int64_t> rows(static_cast<size_t>(kProbes));
  random::Pcg rng(2026, 1);
  for (int64_t& row : rows) row = static_cast<int64_t>(random::Uint64n(rng, static_cast<uint64_t>(kRows)));
  const Timing timing = Interleaved(
      state,
      [&] {
        double sum = 0;
        for (const int64_t row : rows) {
          if (const std::optional<ArchetypeView> v = live.Access({0, row})) sum += live.Float(*v, 0);
        }
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        double sum = 0;
        for (const int64_t row : rows) sum += t.plain[static_cast<size_t>(row)];
        benchmark::DoNotOptimize(sum);
      });
  Report(state, timing, kProbes);
}
BENCHMARK(BM_RandomReadThroughFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("segmented")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ot::store
