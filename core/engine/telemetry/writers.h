// The two log writers of one partition. Each appends rows column by column to builders
// reserved for a full batch and hands a record batch of 8192 rows to the run's sink each time
// one fills; Close sends the last, shorter batch.
//
//   EventLogWriter events(outputs, cfg.Timing, /*partition=*/0, /*seq=*/lastSeq);
//   OT_RETURN_IF_ERROR(events.Log(std::move(entry)));   // seq lastSeq + 1
//   DecisionLogWriter decisions(outputs, 0);
//   decisions.WriteEntry(std::move(choice));
//   events.Close();                                      // lastSeq = events.Seq()
//   decisions.Close();
//
// A writer belongs to one partition and is used by that partition's task only; nothing here
// locks (the sink takes batches from several partitions at once). After Close a writer takes no
// more rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/error.h"
#include "core/engine/model/timing.h"
#include "core/engine/telemetry/entries.h"
#include "core/engine/telemetry/log_batch.h"
#include "core/engine/telemetry/run_outputs.h"

namespace ot::telemetry {

// Microseconds since 1970-01-01T00:00:00Z of the start time plus turn x turn duration, computed
// without overflow; nullopt when the result does not fit the signed 64-bit range or is one of
// its two extremes (which databases read as -infinity and infinity), as far turns under a long
// turn duration give.
std::optional<int64_t> TurnMicros(int64_t turn, const model::TimingConfig& timing);

class EventLogWriter {
 public:
  // `timing` absent: every row's timestamp is null. `seq`: the last sequence number the
  // partition handed out; the first row gets seq + 1.
  EventLogWriter(const RunOutputs& outputs, std::optional<model::TimingConfig> timing, int64_t partition, uint64_t seq);

  // Writes one row stamped with the next sequence number, the writer's partition and the
  // turn's time. Fails only when the entry's fields do not encode as JSON (a float that is not
  // finite): "encoding the fields of a <action type> row: <cause>"; the row is not written and
  // its sequence number stays used.
  Status Log(EventLogEntry entry) { return Write(entry); }
  // As Log, for an entry the caller keeps: it is stamped where it stands (seq, partition) and
  // read, not moved, so its texts stay readable after a failure.
  Status Write(EventLogEntry& entry);
  // The last sequence number handed out.
  uint64_t Seq() const { return seq_; }
  // Sends the pending rows and releases the builders.
  void Close() { rows_.Close(); }

 private:
  EventRows rows_;
  std::optional<model::TimingConfig> timing_;
  int64_t partition_;
  uint64_t seq_;
  std::string fields_;  // reused for every row's fields JSON
};

class DecisionLogWriter {
 public:
  DecisionLogWriter(const RunOutputs& outputs, int64_t partition) : rows_(outputs), partition_(partition) {}

  // Writes one row, stamped with the writer's partition. The row is read, not kept: a moved-in
  // row is stamped where it stands instead of being moved once more.
  void WriteEntry(DecisionLogEntry&& entry);
  void WriteEntry(const DecisionLogEntry& entry) { WriteEntry(DecisionLogEntry(entry)); }
  void Close() { rows_.Close(); }

 private:
  DecisionRows rows_;
  int64_t partition_;
};

}  // namespace ot::telemetry
