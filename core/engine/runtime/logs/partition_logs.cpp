/*
 * Gives each partition its writers for one run call and takes them away afterwards, with eventSeq
 * as the link between calls. Opening passes that number to the new event writer, closing reads it
 * back, and a resume replaces it while no writer is open.
 */
#include "core/engine/runtime/logs/partition_logs.h"

namespace ot::runtime {

void OpenPartitionLogs(std::span<PartitionLogs> partitions, const telemetry::RunOutputs* outputs,
                       const std::optional<model::TimingConfig>& timing) {
  if (outputs == nullptr) return;
  for (size_t p = 0; p < partitions.size(); ++p) {
    PartitionLogs& logs = partitions[p];
    const auto index = static_cast<int64_t>(p);
    if (outputs->Event) {
      logs.eventLog = std::make_unique<telemetry::EventLogWriter>(*outputs, timing, index, logs.eventSeq);
    }
    if (outputs->Decision) logs.decisionLog = std::make_unique<telemetry::DecisionLogWriter>(*outputs, index);
  }
}

void ClosePartitionLogs(std::span<PartitionLogs> partitions) {
  for (PartitionLogs& logs : partitions) {
    if (logs.eventLog != nullptr) {
      // Has to be read before reset() destroys the writer; otherwise the next run call would start
      // from the old number and hand out duplicates.
      logs.eventSeq = logs.eventLog->Seq();
      logs.eventLog->Close();
      logs.eventLog.reset();
    }
    if (logs.decisionLog != nullptr) {
      logs.decisionLog->Close();
      logs.decisionLog.reset();
    }
  }
}

void ResumeEventSeqs(std::span<PartitionLogs> partitions, const std::map<int64_t, uint64_t>& lastSeqs) {
  for (size_t p = 0; p < partitions.size(); ++p) {
    const auto it = lastSeqs.find(static_cast<int64_t>(p));
    partitions[p].eventSeq = it == lastSeqs.end() ? 0 : it->second;
  }
}

}  // namespace ot::runtime
