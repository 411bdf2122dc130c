// One whole compile of a generated scenario of 200 machines with 20 fields and 10 states each:
// strict decode, source walk and the build with every pass that exists. Reported in
// milliseconds per compile; the figure grows as passes are added to the build.
#include <benchmark/benchmark.h>

#include <string>

#include "core/engine/compile/load/load_config.h"

namespace {

// Each machine has 5 counters (two with history), 5 measures, 4 dimensions, 2 timestamps,
// 1 location, 1 taxonomy field, 1 catalog field and a family: 20 declared fields.
std::string MakeScenario(int machines) {
  std::string text = R"(type: ostrel_scenario
name: "Compile bench"
taxonomy:
  region: {options: [north, south, east, west]}
catalog:
  goods:
    - {sku: a, price: 1}
    - {sku: b, price: 2}
    - {sku: c, price: 3}
state_machines:
)";
  for (int m = 0; m < machines; ++m) {
    text += "  M" + std::to_string(m) + ":\n    spawn: {seed: 10}\n    fields:\n";
    text += "      taxonomy: [{name: region}]\n";
    text += "      catalog: [{name: item, func: random, source: goods}]\n";
    text += "      families: [{name: stock, family: goods, init: 1}]\n";
    text += "      counters:\n";
    for (int f = 0; f < 5; ++f) {
      text += "        - {name: c" + std::to_string(f) + ", init: " + std::to_string(f) +
              (f < 2 ? ", history: 4" : "") + "}\n";
    }
    text += "      measures:\n";
    for (int f = 0; f < 5; ++f) text += "        - {name: x" + std::to_string(f) + ", init: 0.5}\n";
    text += "      dimensions:\n";
    for (int f = 0; f < 4; ++f) text += "        - {name: d" + std::to_string(f) + ", init: v" + std::to_string(f) + "}\n";
    text += "      timestamp: [{name: born, on: create}, {name: seen, on: enter, state: S3}]\n";
    text += "      locations: [{name: at}]\n";
    text += "    states:\n";
    for (int s = 0; s < 10; ++s) {
      text += "      S" + std::to_string(s) + ":\n        description: state " + std::to_string(s) + "\n";
    }
  }
  return text;
}

void BM_CompileScenario(benchmark::State& state) {
  const std::string text = MakeScenario(200);
  for (auto _ : state) {
    ot::load::LoadResult r =
        ot::load::LoadConfig(ot::load::BytesSource{.Buf = ot::load::NewSourceBuffer(text, "")});
    if (r.Config == nullptr || !r.Issues.empty()) state.SkipWithError("the generated scenario does not compile");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CompileScenario)->Unit(benchmark::kMillisecond);

}  // namespace
