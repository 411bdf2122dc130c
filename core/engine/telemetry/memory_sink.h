// A run sink that keeps every batch in memory, in arrival order: for tests, benchmarks and
// tools that read a run's logs without a dataset.
//
//   auto sink = std::make_shared<MemorySink>();
//   RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = true};
//   ... run ...
//   for (const auto& batch : sink->Batches(EventLog{})) ...
//
// Thread-safe: Append, Written and Batches may be called from several tasks at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/engine/telemetry/run_outputs.h"

namespace ot::telemetry {

class MemorySink final : public RunSink {
 public:
  void Append(const RunTable& table, arrow::RecordBatchPtr batch) override;
  // The rows of every batch received for that table.
  Result<int64_t> Written(const RunTable& table) override;
  // The batches received for that table, in arrival order.
  std::vector<arrow::RecordBatchPtr> Batches(const RunTable& table) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<RunTable, arrow::RecordBatchPtr>> batches_;
};

}  // namespace ot::telemetry
