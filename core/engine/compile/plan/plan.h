// The schedule plan of a compiled scenario: machines that interact run in one partition, so
// that partitions can run independently; machines that create one another in a cycle are
// refused, and message cycles (which the run's cascade guard handles) are logged.
//
//   Status s = plan::FinalizeSchedule(cfg);   // sets cfg.Partitions; G0710 per spawn cycle
//
// The input is the relationships of cfg.Connectivity; nothing depends on hash order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/errors/status.h"
#include "base/log/log.h"
#include "core/engine/model/config.h"

namespace ot::plan {

// Machine groups: each partition's machines ascending, partitions ordered by their smallest
// machine, every machine in exactly one. No machines at all gives one empty partition.
std::vector<std::vector<model::MachineIdx>> Partition(const model::Config& cfg);

struct Cycle {
  std::vector<std::string> Path;  // machine names, the first repeated at the end
  std::string Type;               // "spawn" or "message"
};

struct Cycles {
  std::vector<Cycle> Fatal;     // spawn cycles
  std::vector<Cycle> Warnings;  // message cycles (sends to referenced entities)
};

Cycles DetectCycles(const model::Config& cfg);

// The machine of every partition of exactly one machine, in partition order.
std::vector<model::MachineIdx> Singletons(const std::vector<std::vector<model::MachineIdx>>& partitions);

// Sets cfg.Partitions, raises G0710 once per spawn cycle (at its first machine), logs message
// cycles and, with two or more independent machines, the parallel plan, to `logger`.
Status FinalizeSchedule(model::Config& cfg, log::Logger& logger = log::Default());

// Machine name -> the names it points to, from the relationships that carry `reason`.
using MachineGraph = std::map<std::string, std::vector<std::string>>;
MachineGraph BuildReasonGraph(const model::Config& cfg, model::Reason reason);
// The cycles a depth-first search meets, names and successors visited in byte order; a cycle
// already found under another rotation is dropped.
std::vector<std::vector<std::string>> FindCycles(const MachineGraph& graph);
// One key for every rotation of a cycle: the smallest rotation joined with "->".
std::string CanonicalCycleKey(const std::vector<std::string>& path);

}  // namespace ot::plan
