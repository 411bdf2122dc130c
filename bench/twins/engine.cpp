/*
 * Turns a scenario's text into a seeded engine run and reads back the figures that the twins are
 * checked against. Text goes through CompileScenario to a shared config, StartEngine builds and
 * seeds an experiment on it, and Advance moves that experiment forward. Failures on this path come
 * back as errors with the stage prefixed. The readers then look up a machine by name in the run's
 * config and walk its rows in the live frame; an unknown name gives an empty or zero result, not
 * an error.
 */
#include "bench/twins/engine.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/engine/compile/compile.h"
#include "core/engine/seed/seed.h"

namespace ot::twins {

std::string ReadScenario(std::string_view file) {
  std::ifstream in(std::string(OT_BENCH_SCENARIOS_DIR) + "/" + std::string(file), std::ios::binary);
  std::stringstream text;
  // A file that did not open yields no characters, so the caller sees empty text rather than an
  // error.
  text << in.rdbuf();
  return text.str();
}

std::string ReplicateMachine(const std::string& yaml, std::string_view machine, int machines) {
  const std::string header = "state_machines:\n";
  const size_t at = yaml.find(header);
  if (at == std::string::npos) return yaml;
  const std::string head = yaml.substr(0, at + header.size());
  // Everything after the header is copied for each machine, so the machine's section has to come
  // last in the text.
  const std::string body = yaml.substr(at + header.size());
  const std::string name = "  " + std::string(machine) + ":";
  std::string out = head;
  for (int i = 0; i < machines; ++i) {
    std::string copy = body;
    // Only the first match in a copy is renamed; later mentions of the name stay as they are. A
    // single copy is renamed too, to end in 0.
    if (const size_t n = copy.find(name); n != std::string::npos) {
      copy.replace(n, name.size(), "  " + std::string(machine) + std::to_string(i) + ":");
    }
    out += copy;
  }
  return out;
}

Result<std::shared_ptr<const model::Config>> CompileScenario(const std::string& yaml,
                                                             const model::ParameterOverrides& params) {
  compile::CompileResult r = compile::Compile(
      compile::BytesSource{.Buf = compile::NewSourceBuffer(yaml, OT_BENCH_SCENARIOS_DIR), .Parameters = params});
  // A missing config counts as a failure even without a reported error, so a successful result
  // holds a non-null pointer.
  if (r.HasError || r.Config == nullptr) {
    return std::unexpected(Error::New("compiling the benchmark scenario: " + compile::Join(r.Issues)));
  }
  return r.Config;
}

Result<EngineRun> StartEngine(std::shared_ptr<const model::Config> cfg, bool logs) {
  EngineRun out{.Config = cfg, .Run = runtime::NewExperiment(cfg, runtime::Options{}), .Sink = nullptr};
  if (Status seeded = seed::SeedAll(out.Run->SeedCreator(), model::SeedCount(0), 0, 0); !seeded.ok()) {
    return std::unexpected(Error::Wrap(seeded.error(), "seeding the benchmark run"));
  }
  out.Sink = std::make_shared<telemetry::MemorySink>();
  out.Run->ConfigureRunOutputs(telemetry::RunOutputs{.Sink = out.Sink, .RunID = 1, .Event = logs, .Decision = logs});
  return out;
}

Status Advance(EngineRun& run, int64_t turns) {
  auto result = run.Run->Run(ot::Context::Background(), turns, std::nullopt);
  if (!result.has_value()) return Error::Wrap(result.error(), "running the benchmark scenario");
  return {};
}

int64_t EngineSteps(const runtime::Experiment& run) {
  int64_t steps = 0;
  for (const auto& p : run.partitions) steps += p->steps;
  return steps;
}

std::map<std::string, int64_t> StateCounts(const runtime::Experiment& run, std::string_view machine) {
  std::map<std::string, int64_t> out;
  const auto m = run.Config->StateMachineIndex.find(std::string(machine));
  if (m == run.Config->StateMachineIndex.end()) return out;
  const store::Archetype* a = run.Store->Archetype(m->second);
  if (a == nullptr) return out;
  const store::Frame live = run.live();
  for (int64_t row = 0; row < a->TotalCount; ++row) {
    const model::State* s = live.State(model::EntityHandle{m->second, row});
    // A state without entities gets no key, so an expected map must leave it out rather than list
    // 0. A row with no state counts under the empty name.
    ++out[s == nullptr ? std::string() : s->Name];
  }
  return out;
}

int64_t FieldSum(const runtime::Experiment& run, std::string_view machine, std::string_view field) {
  const auto m = run.Config->StateMachineIndex.find(std::string(machine));
  if (m == run.Config->StateMachineIndex.end()) return 0;
  const model::StateMachine& sm = run.Config->StateMachines[static_cast<size_t>(m->second)];
  const auto f = sm.FieldIndex.find(std::string(field));
  if (f == sm.FieldIndex.end()) return 0;
  const store::Frame live = run.live();
  int64_t sum = 0;
  for (int64_t row = 0; row < run.Store->Archetype(m->second)->TotalCount; ++row) {
    // Rows the frame gives no access to add nothing to the sum.
    if (auto v = live.Access(model::EntityHandle{m->second, row})) sum += live.Int(*v, f->second);
  }
  return sum;
}

double ProcessorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Scale() {
  const char* s = std::getenv("OT_BENCH_SCALE");
  const double v = s == nullptr ? 1.0 : std::atof(s);
  // atof gives 0 for text that is not a number, so such a value falls back to 1, as zero and
  // negatives do.
  return v > 0 ? v : 1.0;
}

int64_t Scaled(int64_t n) {
  // Rounds first, then applies the floor: at scale 0.25, 10 gives 2.5 and becomes 3, while 1
  // rounds to 0 and is lifted to 1.
  return std::max<int64_t>(1, static_cast<int64_t>(std::llround(static_cast<double>(n) * Scale())));
}

}  // namespace ot::twins
