/*
 * Completes a compiled config with its partitions and judges its cycles: spawn cycles become the
 * returned error, message cycles become log warnings, and a plan with several lone machines is
 * logged for information.
 */
#include "base/errors/error_list.h"
#include "core/engine/compile/plan/plan.h"
#include "core/engine/compile/plan/rules.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::plan {
namespace {

std::string Arrowed(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += " -> ";
    out += path[i];
  }
  return out;
}

}  // namespace

Status FinalizeSchedule(model::Config& cfg, log::Logger& logger) {
  // Set before the cycles are checked, so the partitions are there even when the config is
  // refused.
  cfg.Partitions = Partition(cfg);
  const Cycles cycles = DetectCycles(cfg);

  ErrorList errors;
  // Every spawn cycle is collected before returning, so one run reports them all.
  for (const Cycle& cycle : cycles.Fatal) {
    errors.Add(
        issue::Violation{ruleSpawnCycle, provenance::ConfigPath::Machine(cycle.Path.front()), {Arrowed(cycle.Path)}}
            .AsError());
  }
  // Logged before the error return, so message cycles show up beside spawn errors.
  for (const Cycle& cycle : cycles.Warnings) {
    logger.Warn("message cycle detected (handled at runtime by cascade guard)",
                {{"config", cfg.Name}, {"cycle", Arrowed(cycle.Path)}});
  }
  if (!errors.empty()) return errors.Join();

  const std::vector<model::MachineIdx> singletons = Singletons(cfg.Partitions);
  if (singletons.size() >= 2) {
    printfmt::Arg::List names;
    for (model::MachineIdx m : singletons) names.emplace_back(cfg.StateMachines[static_cast<size_t>(m)].Name);
    logger.Info("parallel execution plan: independent machines detected",
                {{"config", cfg.Name},
                 {"independent", std::move(names)},
                 {"partitions", static_cast<int64_t>(cfg.Partitions.size())}});
  }
  return {};
}

}  // namespace ot::plan
