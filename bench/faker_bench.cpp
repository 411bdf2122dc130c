// Rendering a three-token fake-data template, beside its limit: the same three draws and
// appends written by hand. The ratio of the two is printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/random/random.h"
#include "core/engine/faker/faker.h"
#include "core/engine/faker/word_lists.h"

namespace ot::faker {
namespace {

constexpr const char* kTemplate = "{firstname} {lastname} from {city}";

void BM_RenderThreeTokens(benchmark::State& state) {
  random::Pcg rng(2026, 0);
  Faker fake(rng);
  for (auto _ : state) {
    Result<std::string> text = fake.Render(kTemplate);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderThreeTokens);

// The limit: what the render must do at least, with nothing to scan, look up or check.
void BM_HandWrittenThreeDraws(benchmark::State& state) {
  random::Pcg rng(2026, 0);
  for (auto _ : state) {
    std::string text;
    text.reserve(64);
    text += words::kFirstNames[random::Uint64n(rng, std::size(words::kFirstNames))];
    text += ' ';
    text += words::kLastNames[random::Uint64n(rng, std::size(words::kLastNames))];
    text += " from ";
    text += words::kCities[random::Uint64n(rng, std::size(words::kCities))];
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenThreeDraws);

// Keeps the time per iteration of every run so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace ot::faker

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ot::faker::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double render = reporter.Time("BM_RenderThreeTokens");
  const double limit = reporter.Time("BM_HandWrittenThreeDraws");
  if (render > 0 && limit > 0) std::printf("Render / hand-written limit: %.2fx the time\n", render / limit);
  benchmark::Shutdown();
  return 0;
}
