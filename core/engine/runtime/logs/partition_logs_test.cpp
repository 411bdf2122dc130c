// Opening and closing the partitions' log writers across run calls, and resuming their
// sequence numbers after a rewind.
#include "core/engine/runtime/logs/partition_logs.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/telemetry/memory_sink.h"

namespace ot::runtime {
namespace {

using ::ot::testing::IsOk;

// One event row per partition, as a run call of one turn would write.
void RunOneTurn(std::vector<PartitionLogs>& logs, const telemetry::RunOutputs* outputs, int64_t turn) {
  OpenPartitionLogs(logs, outputs, std::nullopt);
  for (PartitionLogs& p : logs) {
    if (p.eventLog) {
      ASSERT_THAT(p.eventLog->Log({.Turn = turn, .EntityType = "Cow", .InstanceID = "Cow-1", .ActionType = "move"}),
                  IsOk());
    }
    if (p.decisionLog) {
      p.decisionLog->WriteEntry(
          {.Turn = turn, .EntityType = "Cow", .InstanceID = "Cow-1", .State = "s", .Outcome = "stay_no_event"});
    }
  }
  ClosePartitionLogs(logs);
}

// (partition, seq) of every event row, in the order the sink received them.
std::vector<std::pair<int32_t, uint64_t>> EventRows(const telemetry::MemorySink& sink) {
  std::vector<std::pair<int32_t, uint64_t>> rows;
  for (const auto& b : sink.Batches(telemetry::EventLog{})) {
    arrow::Int32Array partition(b->column(2));
    arrow::UInt64Array seq(b->column(3));
    for (int64_t i = 0; i < b->num_rows(); ++i) rows.emplace_back(partition.Value(i), seq.Value(i));
  }
  return rows;
}

TEST(PartitionLogs, SequenceNumbersContinueAcrossRunCallsAndAfterAResume) {
  auto sink = std::make_shared<telemetry::MemorySink>();
  const telemetry::RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = true, .Decision = true};
  std::vector<PartitionLogs> logs(2);
  RunOneTurn(logs, &outputs, 0);
  RunOneTurn(logs, &outputs, 1);
  EXPECT_EQ(logs[0].eventSeq, 2u);
  EXPECT_EQ(logs[0].eventLog, nullptr);  // writers live only during a run call
  ResumeEventSeqs(logs, {{0, 120}});
  RunOneTurn(logs, &outputs, 2);
  // Partition 0's batch reaches the sink before partition 1's at every close.
  EXPECT_EQ(EventRows(*sink),
            (std::vector<std::pair<int32_t, uint64_t>>{{0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 121}, {1, 1}}));
  EXPECT_EQ(sink->Written(telemetry::DecisionLog{}).value(), 6);
}

TEST(PartitionLogs, AResumeSetsEveryPartitionFromTheLastSeqsItWasGiven) {
  // Partition 1 wrote nothing before the checkpoint, so its counter starts again; seqs that other
  // runs left on the counters never survive a resume.
  std::vector<PartitionLogs> logs(3);
  for (PartitionLogs& p : logs) p.eventSeq = 99;
  ResumeEventSeqs(logs, {{0, 17}, {2, 4}});
  EXPECT_EQ(logs[0].eventSeq, 17u);
  EXPECT_EQ(logs[1].eventSeq, 0u);
  EXPECT_EQ(logs[2].eventSeq, 4u);
}

TEST(PartitionLogs, WritesOnlyTheLogsThatAreOn) {
  auto sink = std::make_shared<telemetry::MemorySink>();
  std::vector<PartitionLogs> logs(1);
  logs[0].eventSeq = 5;
  RunOneTurn(logs, nullptr, 0);  // no outputs: nothing is written
  const telemetry::RunOutputs decisionsOnly{.Sink = sink, .RunID = 1, .Event = false, .Decision = true};
  RunOneTurn(logs, &decisionsOnly, 1);
  EXPECT_EQ(sink->Written(telemetry::EventLog{}).value(), 0);
  EXPECT_EQ(sink->Written(telemetry::DecisionLog{}).value(), 1);
  EXPECT_EQ(logs[0].eventSeq, 5u);
}

}  // namespace
}  // namespace ot::runtime
