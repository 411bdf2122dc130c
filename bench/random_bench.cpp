// Throughput of the random primitives: one item is one value returned to the caller.
#include <benchmark/benchmark.h>

#include "base/random/random.h"

namespace ot::random {
namespace {

// The fixed seed makes every run draw the same sequence. Without DoNotOptimize the compiler could
// discard the unused draws.
void BM_Uint64(benchmark::State& state) {
  Pcg rng(2026, 0);
  for (auto _ : state) benchmark::DoNotOptimize(rng.Uint64());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Uint64);

// Starts from the same seed as the other benchmarks here, so their rates can be compared on equal
// input.
void BM_Float64(benchmark::State& state) {
  Pcg rng(2026, 0);
  for (auto _ : state) benchmark::DoNotOptimize(Float64(rng));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Float64);

// Six is not a power of two, so masking bits alone can't give an even spread over 0 to 5.
void BM_Uint64nSix(benchmark::State& state) {
  Pcg rng(2026, 0);
  for (auto _ : state) benchmark::DoNotOptimize(Uint64n(rng, 6));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Uint64nSix);

void BM_NormFloat64(benchmark::State& state) {
  Pcg rng(2026, 0);
  for (auto _ : state) benchmark::DoNotOptimize(NormFloat64(rng));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormFloat64);

void BM_ExpFloat64(benchmark::State& state) {
  Pcg rng(2026, 0);
  for (auto _ : state) benchmark::DoNotOptimize(ExpFloat64(rng));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpFloat64);

}  // namespace
}  // namespace ot::random
