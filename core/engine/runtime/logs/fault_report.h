// The fault report of a run call: the evaluation faults the run met (expressions that fell back
// to a default, delays without a value), one warning per distinct site with its count.
//
//   ReportFaults(run);                          // at the end of a run call that succeeded
//   std::vector<FaultRow> rows = DrainFaults(run);   // the same rows, for a caller of its own
//
// Counts are taken out of the run as they are reported, so each is reported once. Runs on the
// run's own task while no partition task runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/log.h"
#include "core/engine/model/config.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/experiment.h"

namespace ot::runtime {

// The surface of the row that counts the turns whose message budget ran out (the run's
// Options::MessageBudget); its outcome says how many messages were dropped.
inline constexpr std::string_view kMessageBudgetSurface = "message budget";

struct FaultRow {
  std::string Machine{};  // empty for a fault no entity caused
  std::string Surface{};
  std::string Site{};
  std::string Outcome{};
  int64_t Count = 0;
  bool Fault = false;  // a fault of the computation; otherwise a set_next_wake without a value
  bool operator==(const FaultRow&) const = default;
};

// Empties the run's initialisation counts and each partition's counts (partition order), keeps
// them merged by key in `run.reportedFaults`, and returns them as rows sorted by machine, surface, site and outcome (texts in byte order), then
// count. Sites are sorted by their text, never by where they live in memory.
std::vector<FaultRow> DrainFaults(Experiment& run);

// DrainFaults, each row written as one warning: a fault as "evaluation fault: the run continued
// on the fallback", any other as "set_next_wake skipped: its delay had no value, so the wake was
// left as it was" (with context=scheduling).
void ReportFaults(Experiment& run, log::Logger& logger = log::Default());

// The text of a fault's site: the expression, condition, aggregate, spawn read, update target
// or dwell parameter of the compiled scenario that the key points at, rendered as the scenario
// view renders that value for the key's surface (an expression reads as a condition operand on
// the condition surface, as an update value on the update surface, and as its source text on the
// environment and field-init surfaces).
std::string FaultSite(const model::Config& cfg, const eval::FaultKey& key);

}  // namespace ot::runtime
