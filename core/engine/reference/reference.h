// The reference interpreter: the plainest reading of what a turn of a compiled scenario does, kept
// as the oracle that the engine's runs are compared with. It is never optimised: each rule is
// written once, in the order the turn applies it, over plain records.
//
//   reference::Population seeded = ...;   // the rows the seed creator made, before turn 1
//   if (Status ok = reference::Supports(*cfg); !ok.ok()) ...;
//   reference::Population end = reference::Run(*cfg, seeded, {.Seed = 7, .Turns = 10, .Outputs = outputs});
//
// It reads the compiled `Config` only, draws from the same random streams as a run of that seed
// (partition p on stream p + 1), and writes its event and decision rows through the run's log
// writers, so that both sides can be compared row for row. It runs the partitions one after
// the other on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/reference/environment.h"
#include "core/engine/reference/faults.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/run_outputs.h"

namespace ot::reference {

struct RunSpec {
  uint64_t Seed = 0;
  int64_t Turns = 0;
  telemetry::RunOutputs Outputs{};  // no sink: no logs
  model::Snapshots Snapshots{};     // the environment's snapshots go to the outputs' sink
  // By machine, the texts the seeded rows' dimension cells index: the registry of the machine's
  // partition as the seed creator left it. None: the config's registry.
  std::vector<std::vector<std::string>> Dimensions{};
};

// Whether the reference interprets every feature the config uses; the error names the first
// that it does not.
Status Supports(const model::Config& cfg);

struct Outcome {
  Population Pop{};                  // the population after the run
  std::vector<int64_t> MachineTurn;  // by machine index, the last turn its partition opened
  std::optional<World> Env{};        // the environment after the run; none without one
  FaultCounts Faults{};              // the evaluation faults of the run's turns and initialisers
};

// The outcome of `spec.Turns` turns from `seeded` (every row pending, as the seed creator leaves
// it). The config must pass `Supports`.
Outcome Run(const model::Config& cfg, Population seeded, const RunSpec& spec);

}  // namespace ot::reference
