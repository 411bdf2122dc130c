// The record batches of one log of one partition: builders over the log's schema, reserved for
// a full batch, that send a batch of kBatchRows rows to the run's sink each time one fills
// (and the rest at close). Private to the package's writers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/arrow/record_batch.h"
#include "core/engine/telemetry/entries.h"
#include "core/engine/telemetry/run_outputs.h"

namespace ot::telemetry {

// Rows per record batch; only the last batch of a writer is shorter.
inline constexpr int64_t kBatchRows = 8192;

// Stops the program: a builder is not of the kind the log's column list implies.
[[noreturn]] void WrongBuilder(const char* what);

// `b` as its concrete kind; any other kind stops the program.
template <class B>
B& As(arrow::ArrayBuilder& b, const char* what) {
  auto* typed = dynamic_cast<B*>(&b);
  if (typed == nullptr) WrongBuilder(what);
  return *typed;
}

class LogBatch {
 public:
  // The schema's first three columns must be run_id int32, turn int64 and partition int32, or
  // the program stops (a programming error in the column lists).
  LogBatch(RunTable table, const RunOutputs& outputs, arrow::SchemaPtr schema);
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // Sends the pending rows (if any) and releases the builders.
  void Close();

 protected:
  // The builder of column `i` as its concrete kind; a kind that differs stops the program.
  template <class B>
  B& column(size_t i) {
    return As<B>(builder_->field(i), builder_->schema()->field(i).name().c_str());
  }
  // Appends the run id, the turn and the partition.
  void startRow(int64_t turn, int64_t partition);
  // Counts the row just finished and sends the batch when it is full.
  void added();

 private:
  void emit();

  RunTable table_;
  std::shared_ptr<RunSink> sink_;
  std::unique_ptr<arrow::RecordBatchBuilder> builder_;
  int64_t rows_ = 0;
  int32_t runID_ = 0;
  arrow::Int32Builder* runIDs_ = nullptr;
  arrow::Int64Builder* turns_ = nullptr;
  arrow::Int32Builder* partitions_ = nullptr;
};

// The event log's columns 4 to 17.
class EventRows : public LogBatch {
 public:
  explicit EventRows(const RunOutputs& outputs);
  // Writes one row; `micros` is the row's time (null when absent), `fields` the JSON text of
  // its fields (null when empty).
  void Add(const EventLogEntry& entry, std::optional<int64_t> micros, std::string_view fields);

 private:
  arrow::UInt64Builder* seq_;
  arrow::TimestampBuilder* timestamp_;
  arrow::StringBuilder* entityType_;
  arrow::StringBuilder* instanceID_;
  arrow::StringBuilder* actionType_;
  arrow::StringBuilder* operator_;
  arrow::StringBuilder* eventName_;
  arrow::StringBuilder* messageName_;
  arrow::StringBuilder* fromState_;
  arrow::StringBuilder* toState_;
  arrow::StringBuilder* fields_;
  arrow::MapBuilder* referenceIDs_;
  arrow::StringBuilder* targetEntityType_;
  arrow::StringBuilder* targetInstanceID_;
};

// The decision log's columns 4 to 20.
class DecisionRows : public LogBatch {
 public:
  explicit DecisionRows(const RunOutputs& outputs);
  void Add(const DecisionLogEntry& entry);

 private:
  void appendFloats(arrow::ListBuilder& list, arrow::Float64Builder& values, const std::vector<double>& row);

  arrow::StringBuilder* entityType_;
  arrow::StringBuilder* instanceID_;
  arrow::StringBuilder* state_;
  arrow::Int64Builder* age_;
  arrow::Int64Builder* ageKey_;
  arrow::ListBuilder* originalRow_;
  arrow::Float64Builder* originalRowValues_;
  arrow::ListBuilder* mask_;
  arrow::BoolBuilder* maskValues_;
  arrow::ListBuilder* results_;
  arrow::StructBuilder* result_;
  arrow::StringBuilder* resultEvent_;
  arrow::BoolBuilder* resultPassed_;
  arrow::StringBuilder* resultFailedField_;
  arrow::ListBuilder* row_;
  arrow::Float64Builder* rowValues_;
  arrow::Float64Builder* rngRoll_;
  arrow::Int32Builder* selectedColumn_;
  arrow::StringBuilder* selectedEvent_;
  arrow::BoolBuilder* conditionsPassed_;
  arrow::BoolBuilder* fallbackToStay_;
  arrow::StringBuilder* outcome_;
  arrow::StringBuilder* messageName_;
  arrow::StringBuilder* selectorKind_;
};

}  // namespace ot::telemetry
