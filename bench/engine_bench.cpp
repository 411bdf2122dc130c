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
//
// OT_BENCH_SCALE (a number, default 1) scales every population, for quick runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "base/log/log.h"
#include "bench/twins/engine.h"
#include "bench/twins/twins.h"

namespace {

namespace twins = ot::twins;
using Clock = std::chrono::steady_clock;

double Scale() {
  const char* s = std::getenv("OT_BENCH_SCALE");
  const double v = s == nullptr ? 1.0 : std::atof(s);
  return v > 0 ? v : 1.0;
}

int64_t Scaled(int64_t n) {
  return std::max<int64_t>(1, static_cast<int64_t>(std::llround(static_cast<double>(n) * Scale())));
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Timed {
  double seconds = 0;
  int64_t steps = 0;
  int64_t delivered = 0;
};

struct Model {
  std::string file;
  std::map<std::string, int64_t> sizes;  // parameters scaled by OT_BENCH_SCALE
  int64_t turns;
  // Builds the twin (not timed), runs it (timed).
  std::function<Timed(uint64_t seed, const std::map<std::string, int64_t>& sizes, int64_t turns)> twin;
  // Messages delivered by the engine's run, read from its entities.
  std::function<int64_t(const ot::runtime::Experiment&)> delivered;
};

template <typename Twin, typename Make>
Timed TimeTwin(Make make, int64_t turns) {
  Twin twin = make();
  const auto start = Clock::now();
  twin.Run(turns);
  Timed out{.seconds = Since(start), .steps = twin.Steps()};
  if constexpr (std::is_same_v<Twin, twins::MessagesTwin>) out.delivered = twin.Delivered();
  return out;
}

const std::map<std::string, Model>& Models() {
  static const auto* models = new std::map<std::string, Model>{
      {"sirs",
       {"sirs_by_age.yaml",
        {{"population", 1'000'000}},
        20,
        [](uint64_t seed, const auto& n, int64_t turns) {
          return TimeTwin<twins::SirsTwin>([&] { return twins::SirsTwin(n.at("population"), seed); }, turns);
        },
        nullptr}},
      {"conditions",
       {"expression_conditions.yaml",
        {{"population", 1'000'000}},
        20,
        [](uint64_t seed, const auto& n, int64_t turns) {
          return TimeTwin<twins::ConditionsTwin>([&] { return twins::ConditionsTwin(n.at("population"), seed); },
                                                 turns);
        },
        nullptr}},
      {"messages",
       {"messages.yaml",
        {{"population", 100'000}},
        20,
        [](uint64_t seed, const auto& n, int64_t turns) {
          return TimeTwin<twins::MessagesTwin>([&] { return twins::MessagesTwin(n.at("population"), seed); }, turns);
        },
        [](const ot::runtime::Experiment& run) {
          return twins::FieldSum(run, "Host", "pings") + twins::FieldSum(run, "Peer", "pongs");
        }}},
      {"churn",
       {"spawn_churn.yaml",
        {{"population", 500'000}, {"births", 3'900}},
        20,
        [](uint64_t seed, const auto& n, int64_t turns) {
          return TimeTwin<twins::ChurnTwin>([&] { return twins::ChurnTwin(n.at("population"), n.at("births"), seed); },
                                            turns);
        },
        nullptr}},
      {"grid_moves",
       {"grid_moves.yaml",
        {{"agents", 200'000}},
        20,
        [](uint64_t seed, const auto& n, int64_t turns) {
          return TimeTwin<twins::GridMovesTwin>([&] { return twins::GridMovesTwin(n.at("agents"), 1024, seed); },
                                                turns);
        },
        nullptr}},
      {"segregation",
       {"segregation.yaml",
        {},
        50,
        [](uint64_t seed, const auto&, int64_t turns) {
          return TimeTwin<twins::SegregationTwin>([&] { return twins::SegregationTwin(1000, 50, seed); }, turns);
        },
        nullptr}},
      {"wolf_sheep",
       {"wolf_sheep.yaml",
        {},
        200,
        [](uint64_t seed, const auto&, int64_t turns) {
          return TimeTwin<twins::WolfSheepTwin>([&] { return twins::WolfSheepTwin({}, seed); }, turns);
        },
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
  if (ot::Status st = twins::Advance(*run, turns); !st.ok()) return std::unexpected(st.error());
  Timed out{.seconds = Since(start), .steps = twins::EngineSteps(*run->Run)};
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
    twin = m.twin(seed, sizes, m.turns);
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

// The model's machine repeated k times, its sizes split among the copies, beside one machine
// of the whole sizes, logs off.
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
  Timed base, split;
  for (auto _ : state) {
    auto b = TimeEngine(*one, m.turns, false);
    auto s = TimeEngine(*many, m.turns, false);
    if (!b.has_value() || !s.has_value()) {
      state.SkipWithError((b.has_value() ? s.error() : b.error()).message().c_str());
      return;
    }
    base = *b;
    split = *s;
    state.SetIterationTime(split.seconds);
  }
  const double baseRate = static_cast<double>(base.steps) / base.seconds;
  const double splitRate = static_cast<double>(split.steps) / split.seconds;
  state.counters["partitions"] = static_cast<double>((*many)->Partitions.size());
  state.counters["steps/s"] = splitRate;
  state.counters["efficiency"] = splitRate / (k * baseRate);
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
