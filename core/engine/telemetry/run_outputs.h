// Where a run writes its tables: the run's outputs, the sink that takes its record batches and
// the closed set of tables a batch can be meant for.
//
//   telemetry::RunOutputs outputs{.Sink = sink, .RunID = 3, .Event = true, .Decision = false};
//   outputs.Sink->Append(telemetry::EventLog{}, std::move(batch));   // the sink now owns it
//   auto written = outputs.Sink->Written(telemetry::MachineSnapshot{.Machine = 2});
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "base/arrow/record_batch.h"
#include "base/errors/error.h"

namespace ot::telemetry {

struct EventLog {
  bool operator==(const EventLog&) const = default;
};
struct DecisionLog {
  bool operator==(const DecisionLog&) const = default;
};
struct MachineSnapshot {
  int64_t Machine = 0;  // machine index
  bool operator==(const MachineSnapshot&) const = default;
};
struct RetiredSegment {
  int64_t Machine = 0;  // machine index
  bool operator==(const RetiredSegment&) const = default;
};
struct EnvironmentSnapshot {
  bool operator==(const EnvironmentSnapshot&) const = default;
};

// The table a batch is meant for.
using RunTable = std::variant<EventLog, DecisionLog, MachineSnapshot, RetiredSegment, EnvironmentSnapshot>;

// "event_log", "decision_log", "machine_snapshot(<m>)", "retired_segment(<m>)",
// "environment_snapshot": for messages and tests.
std::string String(const RunTable& table);

// Takes a run's record batches. Implementations must accept Append calls from several tasks at
// once (every partition of a run appends through the same sink). Append takes the batch over;
// it has no error path: a sink deals with its own write failures and reports them elsewhere.
class RunSink {
 public:
  virtual ~RunSink() = default;
  virtual void Append(const RunTable& table, arrow::RecordBatchPtr batch) = 0;
  // The rows of that table written so far.
  virtual Result<int64_t> Written(const RunTable& table) = 0;
};

// Where one run call writes, set by the caller before the call.
struct RunOutputs {
  std::shared_ptr<RunSink> Sink{};
  int32_t RunID = 0;           // the dataset's number of this run call
  bool Event = false;          // the event log is written
  bool Decision = false;       // the decision log is written
  bool IncludeSystem = false;  // snapshots and retired tables carry system fields
};

}  // namespace ot::telemetry
