// A scenario of 10,000 independent one-state machines, one entity each: the planner gives every
// machine a partition of its own. Each iteration runs its preview (the scenario's default
// turns, from a freshly seeded population; seeding is not timed) beside a plain loop over the
// same rows (one counter per machine, added to once per turn, as the machines' one event does).
// Counters:
//   partitions     partitions of the run
//   steps/s        entity steps per second of the engine
//   x_loop         the engine's time over the plain loop's
//   peak_MiB       the process's peak resident size after the runs (the partitions' workers
//                  are bounded by the machine's threads, so this stays near the store's size)
//   compile_s      seconds to compile the scenario's text (once, before the iterations)
//
// OT_BENCH_SCALE (a number, default 1) scales the machine count, for quick runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "bench/twins/engine.h"

namespace {

namespace twins = ot::twins;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Machines(int64_t count) {
  std::string text = "type: ostrel_scenario\nname: Many\nstate_machines:\n";
  for (int64_t i = 0; i < count; ++i) {
    text += "  M" + std::to_string(i) +
            ":\n    spawn: {seed: 1}\n    init_state: A\n    fields: {counters: [{name: c, init: 0}]}\n"
            "    states:\n      A:\n        events: [{name: tick, actions: [{type: update, field: c, operator: add, "
            "value: 1}]}]\n        probabilities: [[0, 1]]\n";
  }
  return text;
}

// The high-water mark of this process's resident size, in MiB.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// The plain loop: every machine's counter, added to once per turn.
double PlainLoop(int64_t machines, int64_t turns, int64_t& checksum) {
  std::vector<int64_t> counters(static_cast<size_t>(machines), 0);
  const auto start = Clock::now();
  for (int64_t t = 0; t < turns; ++t) {
    for (int64_t& c : counters) c += 1;
    benchmark::ClobberMemory();
  }
  const double seconds = Since(start);
  checksum = 0;
  for (int64_t c : counters) checksum += c;
  return seconds;
}

void BM_TenThousandMachinesPreview(benchmark::State& state) {
  // The plan and the seeding log every machine; only warnings and errors matter here.
  ot::log::Default().SetMinLevel(ot::log::Level::kWarn);
  const int64_t machines = twins::Scaled(10'000);
  const auto compileStart = Clock::now();
  auto cfg = twins::CompileScenario(Machines(machines));
  const double compileSeconds = Since(compileStart);
  if (!cfg.has_value()) {
    state.SkipWithError(cfg.error().message().c_str());
    return;
  }
  const int64_t turns = (*cfg)->DefaultTurns;
  double engineSeconds = 0, loopSeconds = 0;
  int64_t steps = 0, partitions = 0;
  for (auto _ : state) {
    auto run = twins::StartEngine(*cfg, /*logs=*/false);
    if (!run.has_value()) {
      state.SkipWithError(run.error().message().c_str());
      return;
    }
    partitions = static_cast<int64_t>(run->Run->partitions.size());
    const auto start = Clock::now();
    if (ot::Status s = twins::Advance(*run, turns); !s.ok()) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    engineSeconds = Since(start);
    steps = twins::EngineSteps(*run->Run);
    int64_t checksum = 0;
    loopSeconds = PlainLoop(machines, turns, checksum);
    int64_t engineSum = 0;
    for (int64_t i = 0; i < machines; ++i) engineSum += twins::FieldSum(*run->Run, "M" + std::to_string(i), "c");
    if (checksum != engineSum) {
      state.SkipWithError(("the engine's counters sum to " + std::to_string(engineSum) + ", the plain loop's to " +
                           std::to_string(checksum))
                              .c_str());
      return;
    }
    state.SetIterationTime(engineSeconds);
  }
  state.counters["partitions"] = static_cast<double>(partitions);
  state.counters["steps/s"] = static_cast<double>(steps) / engineSeconds;
  state.counters["x_loop"] = engineSeconds / loopSeconds;
  state.counters["peak_MiB"] = PeakMiB();
  state.counters["compile_s"] = compileSeconds;
}

BENCHMARK(BM_TenThousandMachinesPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
