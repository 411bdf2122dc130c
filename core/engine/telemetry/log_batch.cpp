/*
 * Collects the rows of one log column by column and hands them to the sink in batches of
 * kBatchRows. For each row a derived writer calls startRow, appends one value to each of its own
 * columns, then calls added; Close sends what is left. With a null sink the finished batches are
 * dropped.
 */
#include "core/engine/telemetry/log_batch.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace ot::telemetry {

void WrongBuilder(const char* what) {
  std::fprintf(stderr, "BUG: log column %s does not have the builder its type needs\n", what);
  std::abort();
}

LogBatch::LogBatch(RunTable table, const RunOutputs& outputs, arrow::SchemaPtr schema)
    : table_(std::move(table)),
      sink_(outputs.Sink),
      builder_(std::make_unique<arrow::RecordBatchBuilder>(std::move(schema))),
      runID_(outputs.RunID) {
  const arrow::Schema& s = *builder_->schema();
  if (s.num_fields() < 3 || s.field(0).name() != "run_id" || s.field(1).name() != "turn" ||
      s.field(2).name() != "partition") {
    std::fprintf(stderr, "BUG: a log's columns must start with run_id, turn and partition\n");
    std::abort();
  }
  runIDs_ = &column<arrow::Int32Builder>(0);
  turns_ = &column<arrow::Int64Builder>(1);
  partitions_ = &column<arrow::Int32Builder>(2);
  builder_->Reserve(kBatchRows);
}

void LogBatch::startRow(int64_t turn, int64_t partition) {
  runIDs_->Append(runID_);
  turns_->Append(turn);
  partitions_->Append(static_cast<int32_t>(partition));
}

void LogBatch::added() {
  // Equality is enough because emit resets rows_ to 0: row 8192 sends the batch and row 8193
  // counts as 1.
  if (++rows_ == kBatchRows) emit();
}

void LogBatch::emit() {
  if (rows_ == 0) return;
  auto batch = builder_->Flush();
  if (!batch) {
    // Every row appends one value to every column, so the lengths always agree.
    std::fprintf(stderr, "BUG: log batch: %s\n", batch.error().message().c_str());
    std::abort();
  }
  rows_ = 0;
  builder_->Reserve(kBatchRows);
  if (sink_ != nullptr) sink_->Append(table_, std::move(*batch));
}

void LogBatch::Close() {
  if (builder_ == nullptr) return;
  emit();
  // runIDs_, turns_ and partitions_ point into this builder, so no row may follow Close.
  builder_.reset();
}

}  // namespace ot::telemetry
