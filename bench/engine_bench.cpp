// The engine against hand-written twins of the same models (bench/scenarios, bench/twins).
//
// Per model, each iteration runs the twin, the engine with logs off and the engine with the
// event and decision logs on into an in-memory sink, the same turns from the same seeded
// population (seeding is not timed). Counters:
//   engine_steps/s   entity steps per second of the engine, logs off
//   logged_steps/s   the same with both logs on
//   twin_steps/s     entity steps per second of the hand-written twin
//   x_twin           the engine's time per entity step over the twin's (1 = as fast as by hand)
//   log_ns/step      what logging adds to one entity step, in nanoseconds
//   delivered/s      messages delivered per second (the messaging model only)
// The partition benchmarks run a model's machine repeated k times (k partitions of independent
// machines, the population split among them) beside one machine of the whole population:
//   steps/s          entity steps per second with k partitions
//   efficiency       that rate over k times the one-partition rate
//   twin_efficiency  the same for the hand-written twin, k copies on k threads beside one twin of
//                    the whole population: how far this machine itself scales
//   cpu_efficiency   the one-partition run's processor time per step over the k-partition run's:
//                    below 1 by the work partitions add (contention between their threads,
//                    shared cache lines, memory bandwidth), whatever else the machine runs
//   busy             processors the k-partition run kept busy (its processor time over its wall
//                    time, k at best): below twin_busy when partitions wait on each other
//   twin_cpu_efficiency, twin_busy  the same for the twins
// Each of the four runs (engine and twin, whole and split) is timed five times, taking turns,
// and the rates are of the least wall time and the least processor time of each.
//
// OT_BENCH_SCALE (a number, default 1) scales every population, for quick runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/log/log.h"
#include "bench/twins/engine.h"
#include "bench/twins/twins.h"

namespace {

namespace twins = ot::twins;
using Clock = std::chrono::steady_clock;

using twins::Scale;
using twins::Scaled;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Timed {
  double seconds = 0;
  double processorSeconds = 0;  // every thread's processor time over the same span (partition runs)
  int64_t steps = 0;
  int64_t delivered = 0;
};

// A built twin, ready to run: running it times its turns (not its building).
using TwinRun = std::function<Timed(int64_t turns)>;

struct Model {
  std::string file;
  std::map<std::string, int64_t> sizes;  // parameters scaled by OT_BENCH_SCALE
  int64_t turns;
  // Builds the twin of a seed and sizes.
  std::function<TwinRun(uint64_t seed, const std::map<std::string, int64_t>& sizes)> twin;
  // Messages delivered by the engine's run, read from its entities.
  std::function<int64_t(const ot::runtime::Experiment&)> delivered;
};

template <typename Twin>
TwinRun BuildTwin(Twin built) {
  auto twin = std::make_shared<Twin>(std::move(built));
  return [twin](int64_t turns) {
    const auto start = Clock::now();
    twin->Run(turns);
    Timed out{.seconds = Since(start), .steps = twin->Steps()};
    if constexpr (std::is_same_v<Twin, twins::MessagesTwin>) out.delivered = twin->Delivered();
    return out;
  };
}

const std::map<std::string, Model>& Models() {
  static const auto* models = new std::map<std::string, Model>{
      {"sirs",
       {"sirs_by_age.yaml",
        {{"population", 1'000'000}},
        20,
        [](uint64_t seed, const auto& n) { return BuildTwin(twins::SirsTwin(n.at("population"), seed)); },
        nullptr}},
      {"conditions",
       {"expression_conditions.yaml",
        {{"population", 1'000'000}},
        20,
        [](uint64_t seed, const auto& n) { return BuildTwin(twins::ConditionsTwin(n.at("population"), seed)); },
        nullptr}},
      {"messages",
       {"messages.yaml",
        {{"population", 100'000}},
        20,
        [](uint64_t seed, const auto& n) { return BuildTwin(twins::MessagesTwin(n.at("population"), seed)); },
        [](const ot::runtime::Experiment& run) {
          return twins::FieldSum(run, "Host", "pings") + twins::FieldSum(run, "Peer", "pongs");
        }}},
      {"churn",
       {"spawn_churn.yaml",
        {{"population", 500'000}, {"births", 3'900}},
        20,
        [](uint64_t seed, const auto& n) {
          return BuildTwin(twins::ChurnTwin(n.at("population"), n.at("births"), seed));
        },
        nullptr}},
      {"grid_moves",
       {"grid_moves.yaml",
        {{"agents", 200'000}},
        20,
        [](uint64_t seed, const auto& n) { return BuildTwin(twins::GridMovesTwin(n.at("agents"), 1024, seed)); },
        nullptr}},
      {"segregation",
       {"segregation.yaml",
        {},
        50,
        [](uint64_t seed, const auto&) { return BuildTwin(twins::SegregationTwin(1000, 50, seed)); },
        nullptr}},
      {"wolf_sheep",
       {"wolf_sheep.yaml",
        {},
        200,
        [](uint64_t seed, const auto&) { return BuildTwin(twins::WolfSheepTwin({}, seed)); },
        nullptr}},
  };
  return *models;
}

std::map<std::string, int64_t> ScaledSizes(const Model& m) {
  std::map<std::string, int64_t> out;
  for (const auto& [k, v] : m.sizes) out[k] = Scaled(v);
  return out;
}

ot::model::ParameterOverrides Overrides(const std::map<std::string, int64_t>& sizes) {
  ot::model::ParameterOverrides out;
  for (const auto& [k, v] : sizes) out[k] = std::to_string(v);
  return out;
}

// One engine run of the compiled scenario: seeded (not timed), then `turns` turns (timed).
ot::Result<Timed> TimeEngine(const std::shared_ptr<const ot::model::Config>& cfg, int64_t turns, bool logs,
                             const Model* m = nullptr) {
  auto run = twins::StartEngine(cfg, logs);
  if (!run.has_value()) return std::unexpected(run.error());
  const auto start = Clock::now();
  const double processorStart = twins::ProcessorSeconds();
  if (ot::Status st = twins::Advance(*run, turns); !st.ok()) return std::unexpected(st.error());
  Timed out{.seconds = Since(start),
            .processorSeconds = twins::ProcessorSeconds() - processorStart,
            .steps = twins::EngineSteps(*run->Run)};
  if (m != nullptr && m->delivered) out.delivered = m->delivered(*run->Run);
  return out;
}

void BM_Model(benchmark::State& state, const std::string& name) {
  const Model& m = Models().at(name);
  const auto sizes = ScaledSizes(m);
  auto cfg = twins::CompileScenario(twins::ReadScenario(m.file), Overrides(sizes));
  if (!cfg.has_value()) {
    state.SkipWithError(cfg.error().message().c_str());
    return;
  }
  const uint64_t seed = ot::runtime::NewExperiment(*cfg)->Seed();
  Timed twin, off, on;
  std::string engineError;
  for (auto _ : state) {
    twin = m.twin(seed, sizes)(m.turns);
    auto engineOff = TimeEngine(*cfg, m.turns, false, &m);
    auto engineOn = engineOff.has_value() ? TimeEngine(*cfg, m.turns, true) : engineOff;
    state.SetIterationTime(engineOff.has_value() ? engineOff->seconds : twin.seconds);
    if (!engineOff.has_value() || !engineOn.has_value()) {
      engineError = (engineOff.has_value() ? engineOn.error() : engineOff.error()).message();
      continue;
    }
    off = *engineOff;
    on = *engineOn;
  }
  const double twinRate = static_cast<double>(twin.steps) / twin.seconds;
  state.counters["twin_steps/s"] = twinRate;
  if (!engineError.empty()) {
    // The twin's figure still stands; the engine's are missing until it runs the model.
    state.SetLabel("engine: " + engineError);
    return;
  }
  const double engineRate = static_cast<double>(off.steps) / off.seconds;
  state.counters["engine_steps/s"] = engineRate;
  state.counters["logged_steps/s"] = static_cast<double>(on.steps) / on.seconds;
  state.counters["x_twin"] = twinRate / engineRate;
  state.counters["log_ns/step"] = (on.seconds - off.seconds) / static_cast<double>(off.steps) * 1e9;
  if (m.delivered) state.counters["delivered/s"] = static_cast<double>(off.delivered) / off.seconds;
}

// k twins, each of `sizes`, built first (not timed), then run at once on k threads: the wall time
// from starting the threads until the last one ends, and their steps together.
Timed TimeTwinsAtOnce(const Model& m, uint64_t seed, const std::map<std::string, int64_t>& sizes, int64_t turns,
                      int k) {
  std::vector<TwinRun> built;
  for (int i = 0; i < k; ++i) built.push_back(m.twin(seed + static_cast<uint64_t>(i), sizes));
  std::vector<Timed> each(built.size());
  const auto start = Clock::now();
  const double processorStart = twins::ProcessorSeconds();
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(built.size());
    for (size_t i = 0; i < built.size(); ++i) tasks.emplace_back([&, i] { each[i] = built[i](turns); });
  }
  Timed out{.seconds = Since(start), .processorSeconds = twins::ProcessorSeconds() - processorStart};
  for (const Timed& t : each) out.steps += t.steps;
  return out;
}

// Rounds of the four partition runs in one iteration. A shared machine's processors run at
// changing speeds and other work only ever slows a run down, so one timed run of each says
// little: each figure is the fastest of its rounds, the engine's and the twin's alike. For k
// threads the fastest round needs every thread on a fast processor, so this does not favour the
// split runs over the whole ones.
constexpr int kPartitionRounds = 5;

// The fastest of runs of the same work, with the least processor time any of them took (other
// work adds to that too, by what it evicts from the caches).
Timed FastestRun(const std::vector<Timed>& runs) {
  Timed out = *std::ranges::min_element(runs, {}, &Timed::seconds);
  out.processorSeconds = std::ranges::min(runs, {}, &Timed::processorSeconds).processorSeconds;
  return out;
}

// The model's machine repeated k times, its sizes split among the copies, beside one machine
// of the whole sizes, logs off; and the same split for the twin. The four runs take turns within
// each round, in reverse order every other round, so that a change in the machine's speed
// falls on each of them alike.
void BM_Partitions(benchmark::State& state, const std::string& name, const std::string& machine,
                   const std::map<std::string, int64_t>& sizes) {
  const Model& m = Models().at(name);
  const auto k = static_cast<int>(state.range(0));
  std::map<std::string, int64_t> whole, part;
  for (const auto& [p, v] : sizes) {
    whole[p] = Scaled(v);
    part[p] = std::max<int64_t>(1, whole[p] / k);
  }
  const std::string yaml = twins::ReadScenario(m.file);
  auto one = twins::CompileScenario(yaml, Overrides(whole));
  auto many = twins::CompileScenario(twins::ReplicateMachine(yaml, machine, k), Overrides(part));
  if (!one.has_value() || !many.has_value()) {
    state.SkipWithError((one.has_value() ? many.error() : one.error()).message().c_str());
    return;
  }
  const uint64_t seed = ot::runtime::NewExperiment(*one)->Seed();
  enum { kBase, kSplit, kTwinBase, kTwinSplit, kRuns };
  const std::array<std::function<ot::Result<Timed>()>, kRuns> runs = {
      [&] { return TimeEngine(*one, m.turns, false); },
      [&] { return TimeEngine(*many, m.turns, false); },
      [&]() -> ot::Result<Timed> { return TimeTwinsAtOnce(m, seed, whole, m.turns, 1); },
      [&]() -> ot::Result<Timed> { return TimeTwinsAtOnce(m, seed, part, m.turns, k); },
  };
  std::array<Timed, kRuns> fastest;
  for (auto _ : state) {
    std::array<std::vector<Timed>, kRuns> timed;
    for (int round = 0; round < kPartitionRounds; ++round) {
      for (int i = 0; i < kRuns; ++i) {
        const int run = round % 2 == 0 ? i : kRuns - 1 - i;
        auto t = runs[static_cast<size_t>(run)]();
        if (!t.has_value()) {
          state.SkipWithError(t.error().message().c_str());
          return;
        }
        timed[static_cast<size_t>(run)].push_back(*t);
      }
    }
    for (size_t i = 0; i < timed.size(); ++i) fastest[i] = FastestRun(timed[i]);
    state.SetIterationTime(fastest[kSplit].seconds);
  }
  const auto rate = [](const Timed& t) { return static_cast<double>(t.steps) / t.seconds; };
  state.counters["partitions"] = static_cast<double>((*many)->Partitions.size());
  state.counters["steps/s"] = rate(fastest[kSplit]);
  state.counters["efficiency"] = rate(fastest[kSplit]) / (k * rate(fastest[kBase]));
  state.counters["twin_efficiency"] = rate(fastest[kTwinSplit]) / (k * rate(fastest[kTwinBase]));
  const auto processorRate = [](const Timed& t) { return static_cast<double>(t.steps) / t.processorSeconds; };
  const auto busy = [](const Timed& t) { return t.processorSeconds / t.seconds; };
  state.counters["cpu_efficiency"] = processorRate(fastest[kSplit]) / processorRate(fastest[kBase]);
  state.counters["twin_cpu_efficiency"] = processorRate(fastest[kTwinSplit]) / processorRate(fastest[kTwinBase]);
  state.counters["busy"] = busy(fastest[kSplit]);
  state.counters["twin_busy"] = busy(fastest[kTwinSplit]);
}

void Register() {
  // Seeding logs every machine it fills; only warnings and errors matter here.
  ot::log::Default().SetMinLevel(ot::log::Level::kWarn);
  for (const auto& [name, m] : Models()) {
    benchmark::RegisterBenchmark(("BM_Model/" + name).c_str(), BM_Model, name)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  struct Scaling {
    std::string label, model, machine;
    std::map<std::string, int64_t> sizes;
  };
  const Scaling scalings[] = {
      {"sir_100k", "sirs", "Person", {{"population", 100'000}}},  // the 100,000-entity SIR-like run
      {"sirs", "sirs", "Person", Models().at("sirs").sizes},
      {"conditions", "conditions", "Unit", Models().at("conditions").sizes},
      {"churn", "churn", "Organism", Models().at("churn").sizes},
  };
  for (const Scaling& s : scalings) {
    benchmark::RegisterBenchmark(("BM_Partitions/" + s.label).c_str(), BM_Partitions, s.model, s.machine, s.sizes)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

const bool registered = (Register(), true);

}  // namespace
