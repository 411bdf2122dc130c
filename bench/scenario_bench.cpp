// Reading a scenario document of about 1 MB: the strict decode into the authored records, the
// source walk over the same text, and both together as a compile does them.
#include <benchmark/benchmark.h>

#include <string>

#include "base/yaml/yaml.h"
#include "core/engine/compile/sourcewalk/walk.h"
#include "core/engine/model/authoring/authoring.h"

namespace {

// A valid scenario of many machines, each with fields, states, events, actions and rows.
std::string MakeScenario(size_t target_bytes) {
  std::string text = "type: ostrel_scenario\nname: \"Bench city\"\nstate_machines:\n";
  for (int m = 0; text.size() < target_bytes; ++m) {
    const std::string name = "Machine" + std::to_string(m);
    text += "  " + name + ":\n    init_state: S0\n    fields:\n      counters:\n";
    for (int f = 0; f < 6; ++f)
      text += "        - {name: c" + std::to_string(f) + ", init: " + std::to_string(f) + "}\n";
    text += "    states:\n";
    for (int s = 0; s < 6; ++s) {
      const std::string next = "S" + std::to_string((s + 1) % 6);
      text +=
          "      S" + std::to_string(s) + ":\n        description: 'state " + std::to_string(s) + " of " + name + "'\n";
      text += "        events:\n";
      text += "          - name: go\n            conditions: [{field: c1, operator: \">\", value: 2}]\n";
      text += "            actions:\n              - {type: update, field: c0, operator: add, value: 1}\n";
      text += "              - {type: transition, state: " + next + "}\n";
      text += "        probabilities: [[0.7, 0.3]]\n";
    }
  }
  return text;
}

const std::string& Scenario() {
  static const std::string text = MakeScenario(1 << 20);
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
  static const std::string text = MakeScenario(1 << 18);
  for (auto _ : state) {
    auto walked = ot::sourcewalk::Walk(text);
    benchmark::DoNotOptimize(walked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WalkQuarterScenario)->Unit(benchmark::kMillisecond);

}  // namespace
