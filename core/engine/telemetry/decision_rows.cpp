/*
 * Turns decision-log entries into rows of Arrow columns. The constructor looks up one typed
 * builder for each column it fills, and Add then appends to those builders between startRow and
 * added. The columns stay aligned only because each of them gets exactly one value, list or null
 * per row, so a branch with nothing to write appends a null instead of skipping the column.
 */
#include "core/engine/telemetry/log_batch.h"
#include "core/engine/telemetry/schema.h"

namespace ot::telemetry {
namespace {

void AppendOrNull(arrow::StringBuilder& b, std::string_view text) {
  if (text.empty()) {
    b.AppendNull();
  } else {
    b.Append(text);
  }
}

template <class B, class T>
void AppendOrNull(B& b, const std::optional<T>& value) {
  // Tests for presence, not for zero: an Age of 0 or a FallbackToStay of false is written as that
  // value, and only an absent optional becomes null.
  if (value) {
    b.Append(*value);
  } else {
    b.AppendNull();
  }
}

}  // namespace

// The numbers are column positions and must follow the order of DecisionLogSchema. Child builders
// are taken from parents set earlier, such as originalRowValues_ from originalRow_. C++
// initializes members in declaration order, so the class has to declare each parent before its
// children.
DecisionRows::DecisionRows(const RunOutputs& outputs)
    : LogBatch(DecisionLog{}, outputs, DecisionLogSchema()),
      entityType_(&column<arrow::StringBuilder>(3)),
      instanceID_(&column<arrow::StringBuilder>(4)),
      state_(&column<arrow::StringBuilder>(5)),
      age_(&column<arrow::Int64Builder>(6)),
      ageKey_(&column<arrow::Int64Builder>(7)),
      originalRow_(&column<arrow::ListBuilder>(8)),
      originalRowValues_(&As<arrow::Float64Builder>(originalRow_->values(), "original_probability_row.item")),
      mask_(&column<arrow::ListBuilder>(9)),
      maskValues_(&As<arrow::BoolBuilder>(mask_->values(), "condition_mask.item")),
      results_(&column<arrow::ListBuilder>(10)),
      result_(&As<arrow::StructBuilder>(results_->values(), "condition_results.item")),
      resultEvent_(&As<arrow::StringBuilder>(result_->field(0), "condition_results.item.event_name")),
      resultPassed_(&As<arrow::BoolBuilder>(result_->field(1), "condition_results.item.passed")),
      resultFailedField_(&As<arrow::StringBuilder>(result_->field(2), "condition_results.item.failed_field")),
      row_(&column<arrow::ListBuilder>(11)),
      rowValues_(&As<arrow::Float64Builder>(row_->values(), "probability_row.item")),
      rngRoll_(&column<arrow::Float64Builder>(12)),
      selectedColumn_(&column<arrow::Int32Builder>(13)),
      selectedEvent_(&column<arrow::StringBuilder>(14)),
      conditionsPassed_(&column<arrow::BoolBuilder>(15)),
      fallbackToStay_(&column<arrow::BoolBuilder>(16)),
      outcome_(&column<arrow::StringBuilder>(17)),
      messageName_(&column<arrow::StringBuilder>(18)),
      selectorKind_(&column<arrow::StringBuilder>(19)) {}

void DecisionRows::appendFloats(arrow::ListBuilder& list, arrow::Float64Builder& values,
                                const std::vector<double>& row) {
  if (row.empty()) {
    list.AppendNull();
    return;
  }
  // Opens the row's list first, so that the values appended next belong to it: {0.25, 0.75} adds
  // one list and two child values.
  list.Append();
  values.AppendValues(row);
}

void DecisionRows::Add(const DecisionLogEntry& entry) {
  startRow(entry.Turn, entry.Partition);
  entityType_->Append(entry.EntityType);
  instanceID_->Append(entry.InstanceID);
  state_->Append(entry.State);
  AppendOrNull(*age_, entry.Age);
  AppendOrNull(*ageKey_, entry.AgeKey);
  appendFloats(*originalRow_, *originalRowValues_, entry.OriginalProbabilityRow);
  if (entry.ConditionMask.empty()) {
    mask_->AppendNull();
  } else {
    mask_->Append();
    for (bool passed : entry.ConditionMask) maskValues_->Append(passed);
  }
  if (entry.ConditionResults.empty()) {
    results_->AppendNull();
  } else {
    results_->Append();
    for (const ConditionEvalResult& r : entry.ConditionResults) {
      // The struct builder and its three children must advance together: two results add two
      // structs and two values to each child, with a null in the third child where FailedField is
      // empty.
      result_->Append();
      resultEvent_->Append(r.EventName);
      resultPassed_->Append(r.Passed);
      AppendOrNull(*resultFailedField_, r.FailedField);
    }
  }
  appendFloats(*row_, *rowValues_, entry.ProbabilityRow);
  AppendOrNull(*rngRoll_, entry.RNGRoll);
  AppendOrNull(*selectedColumn_, entry.SelectedColumn);
  AppendOrNull(*selectedEvent_, entry.SelectedEvent);
  AppendOrNull(*conditionsPassed_, entry.ConditionsPassed);
  AppendOrNull(*fallbackToStay_, entry.FallbackToStay);
  outcome_->Append(entry.Outcome);
  AppendOrNull(*messageName_, entry.MessageName);
  AppendOrNull(*selectorKind_, entry.SelectorKind);
  added();
}

}  // namespace ot::telemetry
