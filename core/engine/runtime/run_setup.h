// The configuration of one run: a compiled scenario with the run's own clock override and,
// for environment snapshots, the environment's machines united into one partition.
//
//   OT_ASSIGN_OR_RETURN(RunConfig rc, PrepareRunConfig(compiled, {.ClockOverride = "event"}));
//   for (const auto& w : rc.Issues) log(w);                  // warnings, e.g. an ignored override
//   auto run = NewExperiment(rc.Config, Options{});
//
// The compiled config is never changed: a run that changes anything gets a copy of its own
// (machines, states, regime, connectivity and partitions are held by value), so runs over one
// compiled scenario with different overrides may be built and run side by side.
#pragma once

#include <memory>
#include <string>

#include "base/errors/status.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/config.h"

namespace ot::runtime {

struct RunSetup {
  std::string ClockOverride{};    // "tick" or "event"; empty keeps the scenario's clock
  bool UniteEnvironment = false;  // relate the machines that share the environment
};

struct RunConfig {
  std::shared_ptr<const model::Config> Config{};
  issue::IssueList Issues{};  // the override's warnings and notes, in order
};

// The compiled config itself when the setup changes nothing; otherwise a copy with the clock
// override applied and the environment united. An override that gives error issues fails with
// "clock override: " and the error texts, one per line.
Result<RunConfig> PrepareRunConfig(std::shared_ptr<const model::Config> compiled, const RunSetup& setup);

}  // namespace ot::runtime
