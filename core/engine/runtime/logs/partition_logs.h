// The log writers of a run's partitions: opened when a run call starts, closed when it ends,
// with each partition's event sequence number carried from one run call to the next and across
// a rewind.
//
//   std::vector<PartitionLogs> logs(partitionCount);
//   OpenPartitionLogs(logs, outputs, cfg.Timing);     // before the partitions start their turns
//   ... each partition logs through logs[p] ...
//   ClosePartitionLogs(logs);                         // after every partition task has joined
//   ResumeEventSeqs(logs, {{0, 120}});                // after a rewind: partition 0 goes on at 121
//
// Opening, closing and resuming run on the run's own task while no partition task runs; between
// them each PartitionLogs is touched only by its partition's task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "core/engine/model/timing.h"
#include "core/engine/telemetry/run_outputs.h"
#include "core/engine/telemetry/writers.h"

namespace ot::runtime {

struct PartitionLogs {
  // Absent when the log is off or no run call is in progress.
  std::unique_ptr<telemetry::EventLogWriter> eventLog{};
  std::unique_ptr<telemetry::DecisionLogWriter> decisionLog{};
  // The last event sequence number the partition handed out; 0 for a new engine run.
  uint64_t eventSeq = 0;
};

// Without outputs (null), does nothing: the run writes no log rows. Otherwise, for each
// partition in index order, opens an event-log writer when the event log is on (with the
// scenario's timing and the partition's eventSeq) and a decision-log writer when the decision
// log is on.
void OpenPartitionLogs(std::span<PartitionLogs> partitions, const telemetry::RunOutputs* outputs,
                       const std::optional<model::TimingConfig>& timing);

// For each partition in index order: keeps the event writer's last sequence number in
// eventSeq, closes the writer (its pending rows leave as its last batch) and drops it; then the
// same for the decision writer. Partition 0's last batches therefore reach the sink first.
void ClosePartitionLogs(std::span<PartitionLogs> partitions);

// Sets each partition's eventSeq to the value kept for its index, 0 when there is none.
void ResumeEventSeqs(std::span<PartitionLogs> partitions, const std::map<int64_t, uint64_t>& lastSeqs);

}  // namespace ot::runtime
