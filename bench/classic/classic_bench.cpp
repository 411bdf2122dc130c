// The classic models (bench/classic) in every formulation beside their hand-written twins.
//
// BM_Turns/<model>/<formulation>: the twin, the engine with the logs off and the engine with
// the event and decision logs on into an in-memory sink, the same turns at the model's bench
// size; seeding and building are not timed. The twin and the quiet run are timed three times,
// taking turns, and their figures are of the fastest time of each; the logged run once. Counters:
//   engine_ms/turn   the engine's time per turn, logs off
//   twin_ms/turn     the twin's time per turn
//   x_twin           engine_ms/turn over twin_ms/turn (1 = as fast as by hand)
//   logs_x           the logged run's time over the quiet run's
//   engine_steps/s   entity steps (cell updates for the cells-only model) per second, logs off
// BM_Memory/<model>/<formulation>: each side, logs off, in a fresh process of its own (this
// program run again): what the side's run adds to the process's peak resident memory, the
// model's data (the compiled scenario, the data twins share) made before: engine_MB, twin_MB
// and x_twin_mem (engine_MB over twin_MB).
// BM_Partitions/<k>: the births-and-deaths machine repeated k times (independent machines, a
// partition each, the population split among them) beside one machine of the whole population:
//   efficiency       the k-partition rate of entity steps over k times the one-partition rate
//   twin_efficiency  the same for k twins on k threads beside one twin of the whole population:
//                    how far the machine the benchmark runs on scales this work at that moment
//   cpu_efficiency   the one-partition run's processor time per step over the k-partition run's:
//                    below 1 by the work partitions add (contention between their threads,
//                    shared cache lines, memory bandwidth), whatever else the machine runs
//   busy             processors the k-partition run kept busy (its processor time over its wall
//                    time, k at best): below twin_busy when partitions wait on each other
//   twin_cpu_efficiency, twin_busy  the same for the twins
// At the end the program prints a table: the ratio of every formulation, each model's spread
// (its slowest formulation's ratio over its fastest's), the logs-on ratios and memory ratios.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log/log.h"
#include "bench/classic/classic.h"
#include "bench/classic/engine.h"
#include "bench/twins/engine.h"

namespace {

namespace classic = ot::classic;
namespace twins = ot::twins;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Timed {
  double seconds = 0;
  double processorSeconds = 0;  // every thread's processor time over the same span
  int64_t steps = 0;
};

ot::Result<Timed> TimeEngine(const std::shared_ptr<const ot::model::Config>& cfg, int64_t turns, bool logs) {
  auto run = twins::StartEngine(cfg, logs);
  if (!run.has_value()) return std::unexpected(run.error());
  const auto start = Clock::now();
  const double processorStart = twins::ProcessorSeconds();
  if (ot::Status st = twins::Advance(*run, turns); !st.ok()) return std::unexpected(st.error());
  return Timed{.seconds = Since(start),
               .processorSeconds = twins::ProcessorSeconds() - processorStart,
               .steps = twins::EngineSteps(*run->Run)};
}

Timed TimeTwin(const classic::Model& m) {
  auto twin = m.MakeTwin(m.BenchSize, 1);
  const auto start = Clock::now();
  twin->Run(m.BenchTurns);
  return Timed{.seconds = Since(start), .steps = twin->Steps()};
}

// What the closing table shows, by model and formulation (authored order kept by index).
struct Figures {
  double xTwin = 0, logsX = 0, xTwinMem = 0;
};
std::map<std::string, std::map<std::string, Figures>>& Table() {
  static auto* table = new std::map<std::string, std::map<std::string, Figures>>();
  return *table;
}

void BM_Turns(benchmark::State& state, const classic::Model* m, const classic::Formulation* f) {
  const classic::ScenarioFolder folder(f->Build(m->BenchSize, 1));
  auto cfg = folder.Compile();
  if (!cfg.has_value()) {
    state.SkipWithError(cfg.error().message().c_str());
    return;
  }
  Timed twin{.seconds = 1e300}, off{.seconds = 1e300}, on{.seconds = 1e300};
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const Timed t = TimeTwin(*m);
      auto quiet = TimeEngine(*cfg, m->BenchTurns, false);
      // The logged run is timed in the first round only: it is the slow one.
      auto logged = quiet.has_value() && round == 0 ? TimeEngine(*cfg, m->BenchTurns, true) : quiet;
      if (!quiet.has_value() || !logged.has_value()) {
        state.SkipWithError((quiet.has_value() ? logged.error() : quiet.error()).message().c_str());
        return;
      }
      if (t.seconds < twin.seconds) twin = t;
      if (quiet->seconds < off.seconds) off = *quiet;
      if (round == 0) on = *logged;
    }
    state.SetIterationTime(off.seconds);
  }
  const auto perTurn = [m](const Timed& t) { return t.seconds / static_cast<double>(m->BenchTurns) * 1e3; };
  state.counters["engine_ms/turn"] = perTurn(off);
  state.counters["twin_ms/turn"] = perTurn(twin);
  state.counters["x_twin"] = off.seconds / twin.seconds;
  state.counters["logs_x"] = on.seconds / off.seconds;
  // The cells-only model steps no entity: its work is a cell update per cell and turn.
  const int64_t steps = off.steps > 0 ? off.steps : twin.steps;
  state.counters["engine_steps/s"] = static_cast<double>(steps) / off.seconds;
  Figures& row = Table()[m->Name][f->Name];
  row.xTwin = off.seconds / twin.seconds;
  row.logsX = on.seconds / off.seconds;
}

// A line of /proc/self/status ("VmRSS", "VmHWM"), in bytes; -1 when it cannot be read.
int64_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
  }
  return -1;
}

// The flag by which the program runs one measured side in a fresh process of its own:
// --measure-memory=<model>/<formulation>/<engine|twin>. It prints the bytes the side's run
// added to the process's peak resident memory, or -1 when it failed.
constexpr std::string_view kMeasureFlag = "--measure-memory=";

// In the measuring process: the model's data is made first (the compiled scenario, the twin's
// shared data), freed memory goes back to the system, the high-water mark starts again from
// what the process holds, and then the side runs.
int MeasureMemory(std::string_view what) {
  ot::log::Default().SetMinLevel(ot::log::Level::kWarn);
  const size_t slash = what.find('/'), last = what.rfind('/');
  const std::string_view model = what.substr(0, slash), formulation = what.substr(slash + 1, last - slash - 1);
  const bool engine = what.substr(last + 1) == "engine";
  for (const classic::Model& m : classic::Models()) {
    for (const classic::Formulation& f : m.Formulations) {
      if (m.Name != model || f.Name != formulation) continue;
      const classic::ScenarioFolder folder(f.Build(m.BenchSize, 1));
      auto cfg = engine ? folder.Compile() : nullptr;
      if (!engine) (void)m.MakeTwin(m.BenchSize, 1);
      if (!cfg.has_value()) break;
      ::malloc_trim(0);
      std::ofstream("/proc/self/clear_refs") << "5";
      const int64_t base = StatusBytes("VmRSS");
      bool ran = true;
      if (engine) {
        auto run = twins::StartEngine(*cfg, false);
        ran = run.has_value() && twins::Advance(*run, m.BenchTurns).ok();
      } else {
        m.MakeTwin(m.BenchSize, 1)->Run(m.BenchTurns);
      }
      const int64_t peak = StatusBytes("VmHWM");
      std::printf("%lld\n", static_cast<long long>(ran && base >= 0 && peak >= 0 ? peak - base : -1));
      return 0;
    }
  }
  std::printf("-1\n");
  return 0;
}

// Runs this program again to measure one side; its answer in bytes, -1 when it failed.
int64_t PeakOf(const classic::Model& m, const classic::Formulation& f, const char* side) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const std::string flag = std::string(kMeasureFlag) + m.Name + "/" + f.Name + "/" + side;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    char* const argv[] = {const_cast<char*>("classic_bench"), const_cast<char*>(flag.c_str()), nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
  return std::stoll(text);
}

void BM_Memory(benchmark::State& state, const classic::Model* m, const classic::Formulation* f) {
  int64_t quiet = 0, twin = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    quiet = PeakOf(*m, *f, "engine");
    twin = PeakOf(*m, *f, "twin");
    state.SetIterationTime(Since(start));
  }
  if (quiet < 0 || twin < 0) {
    state.SkipWithError("a measuring process failed");
    return;
  }
  const auto mb = [](int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
  state.counters["engine_MB"] = mb(quiet);
  state.counters["twin_MB"] = mb(twin);
  state.counters["x_twin_mem"] = static_cast<double>(quiet) / static_cast<double>(std::max<int64_t>(twin, 1));
  Table()[m->Name][f->Name].xTwinMem = static_cast<double>(quiet) / static_cast<double>(std::max<int64_t>(twin, 1));
}

// k twins of `size` each, built first (not timed), then run at once on k threads: the wall time
// until the last one ends, and their steps together.
Timed TimeTwinsAtOnce(const classic::Model& m, int64_t size, int k) {
  std::vector<std::unique_ptr<classic::Twin>> built;
  for (int i = 0; i < k; ++i) built.push_back(m.MakeTwin(size, 1 + static_cast<uint64_t>(i)));
  const auto start = Clock::now();
  const double processorStart = twins::ProcessorSeconds();
  {
    std::vector<std::jthread> tasks;
    for (auto& twin : built) tasks.emplace_back([&twin, &m] { twin->Run(m.BenchTurns); });
  }
  Timed out{.seconds = Since(start), .processorSeconds = twins::ProcessorSeconds() - processorStart};
  for (const auto& twin : built) out.steps += twin->Steps();
  return out;
}

void BM_Partitions(benchmark::State& state) {
  const auto k = static_cast<int>(state.range(0));
  const classic::Model m = classic::BirthsAndDeaths();
  const int way = 1;  // every entity steps every turn
  const classic::ScenarioFolder wholeFolder(classic::BirthsAndDeathsCopies(way, m.BenchSize, 1));
  const classic::ScenarioFolder splitFolder(classic::BirthsAndDeathsCopies(way, m.BenchSize, k));
  auto whole = wholeFolder.Compile();
  auto split = splitFolder.Compile();
  if (!whole.has_value() || !split.has_value()) {
    state.SkipWithError((whole.has_value() ? split.error() : whole.error()).message().c_str());
    return;
  }
  // Each figure is the least of its rounds: the wall time and the processor time alike, as
  // other work only ever adds to either.
  constexpr Timed kNone{.seconds = 1e300, .processorSeconds = 1e300};
  Timed one = kNone, many = kNone, twinOne = kNone, twinMany = kNone;
  const auto keepLeast = [](Timed& least, const Timed& t) {
    least.seconds = std::min(least.seconds, t.seconds);
    least.processorSeconds = std::min(least.processorSeconds, t.processorSeconds);
    least.steps = t.steps;
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto a = TimeEngine(*whole, m.BenchTurns, false);
      auto b = a.has_value() ? TimeEngine(*split, m.BenchTurns, false) : a;
      if (!a.has_value() || !b.has_value()) {
        state.SkipWithError((a.has_value() ? b.error() : a.error()).message().c_str());
        return;
      }
      keepLeast(one, *a);
      keepLeast(many, *b);
      keepLeast(twinOne, TimeTwinsAtOnce(m, m.BenchSize, 1));
      keepLeast(twinMany, TimeTwinsAtOnce(m, m.BenchSize / k, k));
    }
    state.SetIterationTime(many.seconds);
  }
  const auto rate = [](const Timed& t) { return static_cast<double>(t.steps) / t.seconds; };
  const auto processorRate = [](const Timed& t) { return static_cast<double>(t.steps) / t.processorSeconds; };
  const auto busy = [](const Timed& t) { return t.processorSeconds / t.seconds; };
  state.counters["partitions"] = static_cast<double>((*split)->Partitions.size());
  state.counters["steps/s"] = rate(many);
  state.counters["efficiency"] = rate(many) / (k * rate(one));
  state.counters["twin_efficiency"] = rate(twinMany) / (k * rate(twinOne));
  state.counters["cpu_efficiency"] = processorRate(many) / processorRate(one);
  state.counters["twin_cpu_efficiency"] = processorRate(twinMany) / processorRate(twinOne);
  state.counters["busy"] = busy(many);
  state.counters["twin_busy"] = busy(twinMany);
}

void PrintTable() {
  std::printf("\n%-18s %-22s %8s %8s %10s\n", "model", "formulation", "x_twin", "logs_x", "x_twin_mem");
  for (const classic::Model& m : classic::Models()) {
    const auto found = Table().find(m.Name);
    if (found == Table().end()) continue;
    double lo = 0, hi = 0;
    for (const classic::Formulation& f : m.Formulations) {
      const auto row = found->second.find(f.Name);
      if (row == found->second.end()) continue;
      const Figures& v = row->second;
      std::printf("%-18s %-22s %8.2f %8.2f %10.2f\n", m.Name.c_str(), f.Name.c_str(), v.xTwin, v.logsX, v.xTwinMem);
      if (v.xTwin > 0) {
        lo = lo == 0 ? v.xTwin : std::min(lo, v.xTwin);
        hi = std::max(hi, v.xTwin);
      }
    }
    if (lo > 0) std::printf("%-18s %-22s %8.2f\n", m.Name.c_str(), "spread", hi / lo);
  }
}

void Register() {
  // Seeding logs every machine it fills; only warnings and errors matter here.
  ot::log::Default().SetMinLevel(ot::log::Level::kWarn);
  for (const classic::Model& m : classic::Models()) {
    for (const classic::Formulation& f : m.Formulations) {
      benchmark::RegisterBenchmark(("BM_Turns/" + m.Name + "/" + f.Name).c_str(), BM_Turns, &m, &f)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const classic::Model& m : classic::Models()) {
    for (const classic::Formulation& f : m.Formulations) {
      benchmark::RegisterBenchmark(("BM_Memory/" + m.Name + "/" + f.Name).c_str(), BM_Memory, &m, &f)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("BM_Partitions/births_deaths", BM_Partitions)
      ->Arg(1)
      ->Arg(2)
      ->Arg(4)
      ->Arg(8)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(kMeasureFlag)) {
    return MeasureMemory(std::string_view(argv[1]).substr(kMeasureFlag.size()));
  }
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
