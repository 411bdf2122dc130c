// Reading a scenario document of about 1 MB: the strict decode into the authored records, the
// source walk over the same text, and both together as a compile does them.
#include <benchmark/benchmark.h>

#include <string>

#include "base/yaml/yaml.h"
#include "bench/scenario_text.h"
#include "core/engine/compile/sourcewalk/walk.h"
#include "core/engine/model/authoring/authoring.h"

namespace {

const std::string& Scenario() {
  static const std::string text = ot::bench::MakeScenario(1 << 20);
  return text;
}

void BM_DecodeScenario(benchmark::State& state) {
  const std::string& text = Scenario();
  for (auto _ : state) {
    ot::yaml::Document doc;
    ot::authoring::RawConfig raw;
    auto r = ot::authoring::DecodeConfig(text, doc, raw);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(raw);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeScenario)->Unit(benchmark::kMillisecond);

void BM_WalkScenario(benchmark::State& state) {
  const std::string& text = Scenario();
  for (auto _ : state) {
    auto walked = ot::sourcewalk::Walk(text);
    benchmark::DoNotOptimize(walked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WalkScenario)->Unit(benchmark::kMillisecond);

void BM_DecodeAndWalkScenario(benchmark::State& state) {
  const std::string& text = Scenario();
  for (auto _ : state) {
    ot::yaml::Document doc;
    ot::authoring::RawConfig raw;
    auto r = ot::authoring::DecodeConfig(text, doc, raw);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    auto walked = ot::sourcewalk::Walk(text);
    benchmark::DoNotOptimize(walked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeAndWalkScenario)->Unit(benchmark::kMillisecond);

// Linear in the document's size: the per-byte rate of a quarter document should match.
void BM_WalkQuarterScenario(benchmark::State& state) {
  static const std::string text = ot::bench::MakeScenario(1 << 18);
  for (auto _ : state) {
    auto walked = ot::sourcewalk::Walk(text);
    benchmark::DoNotOptimize(walked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WalkQuarterScenario)->Unit(benchmark::kMillisecond);

}  // namespace
