// The engine side of the benchmark models: a scenario of bench/scenarios compiled with its
// parameters, an engine run of it seeded and ready to advance, and what the twins compare.
//
//   OT_ASSIGN_OR_RETURN(auto cfg, twins::CompileScenario(twins::ReadScenario("sirs_by_age.yaml"),
//                                                        {{"population", "1000"}}));
//   twins::EngineRun run = twins::StartEngine(cfg, /*logs=*/false);
//   OT_RETURN_IF_ERROR(twins::Advance(run, 20));
//   std::map<std::string, int64_t> byState = twins::StateCounts(*run.Run, "Person");
//
// An EngineRun is used from one thread; Advance runs the engine's partitions on its own tasks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/status.h"
#include "core/engine/model/config.h"
#include "core/engine/model/export.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/telemetry/memory_sink.h"

namespace ot::twins {

// The text of bench/scenarios/<file>; empty when it cannot be read.
std::string ReadScenario(std::string_view file);

// The SIRS scenario with its machine repeated `machines` times (Person0, Person1, ...): copies
// that share nothing, so the planner gives each a partition of its own.
std::string ReplicateMachine(const std::string& yaml, std::string_view machine, int machines);

// The scenario compiled with the parameter overrides; an error naming every issue when the
// compile reports one with severity error.
Result<std::shared_ptr<const model::Config>> CompileScenario(const std::string& yaml,
                                                             const model::ParameterOverrides& params = {});

struct EngineRun {
  std::shared_ptr<const model::Config> Config;
  std::unique_ptr<runtime::Experiment> Run;
  std::shared_ptr<telemetry::MemorySink> Sink;  // the in-memory sink of the logs, when on
};

// A fresh run seeded with the scenario's population under its run seed; with `logs` the event
// and decision logs go to an in-memory sink, else no log is written.
Result<EngineRun> StartEngine(std::shared_ptr<const model::Config> cfg, bool logs);

// Advances every partition by `turns`.
Status Advance(EngineRun& run, int64_t turns);

// Entity steps taken so far, summed over the partitions.
int64_t EngineSteps(const runtime::Experiment& run);

// The machine's entities by state name (every row, active or passive).
std::map<std::string, int64_t> StateCounts(const runtime::Experiment& run, std::string_view machine);

// The sum of an integer field over the machine's entities.
int64_t FieldSum(const runtime::Experiment& run, std::string_view machine, std::string_view field);

// The processor time the whole process has used so far, every thread's (ended ones too), in
// seconds. Around a run it tells the run's work apart from the machine's load: a run preempted
// by other work takes longer but no more processor time, while contention between its threads
// (a shared cache line, a lock's spinning, memory bandwidth) takes more of both.
double ProcessorSeconds();

// The factor OT_BENCH_SCALE sets for the benchmarks' populations (1 when unset or not positive),
// and a population scaled by it, at least 1.
double Scale();
int64_t Scaled(int64_t n);

}  // namespace ot::twins
