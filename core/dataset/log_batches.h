// The event and decision logs as the runtime writes them: their declared columns and record
// batches of their Arrow types, filled with values that follow from each row's index. Shared
// by the package's tests and the append benchmark.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/arrow/record_batch.h"
#include "core/dataset/table.h"
#include "core/engine/model/logs.h"

namespace ot::dataset::logs {

// The model's column tables as dataset declarations.
inline std::vector<Column> AsColumns(std::span<const model::LogColumn> columns) {
  std::vector<Column> out;
  out.reserve(columns.size());
  // Each name and type is copied into a string of its own, so the result does not depend on the
  // model's tables once built.
  for (const model::LogColumn& c : columns) out.push_back({std::string(c.Name), std::string(c.Type), c.NotNull});
  return out;
}

inline std::vector<Column> EventLogColumns() { return AsColumns(model::EventLogColumns()); }
inline std::vector<Column> DecisionLogColumns() { return AsColumns(model::DecisionLogColumns()); }

// The position of a field is a contract with EventBatch, which reaches the builders by index, from
// 0 (run_id) to 16 (target_instance_id); moving a field means renumbering there. Fields given
// false as third argument get a value in every row. The nulls go to 4, 8, 10, 15 and 16, which
// lack it.
inline arrow::SchemaPtr EventLogSchema() {
  using arrow::DataType;
  using arrow::Field;
  return arrow::Schema::Make({
      Field("run_id", DataType::Int32(), false),
      Field("turn", DataType::Int64(), false),
      Field("partition", DataType::Int32(), false),
      Field("seq", DataType::UInt64(), false),
      Field("timestamp", DataType::Timestamp()),
      Field("entity_type", DataType::Dictionary(), false),
      Field("instance_id", DataType::Utf8(), false),
      Field("action_type", DataType::Dictionary(), false),
      Field("operator", DataType::Utf8()),
      Field("event_name", DataType::Dictionary()),
      Field("message_name", DataType::Dictionary()),
      Field("from_state", DataType::Dictionary()),
      Field("to_state", DataType::Dictionary()),
      Field("fields", DataType::Utf8()),
      Field("reference_ids", DataType::Map()),
      Field("target_entity_type", DataType::Dictionary()),
      Field("target_instance_id", DataType::Utf8()),
  });
}

// The type of one entry of condition_results. DecisionBatch fills the members by index, 0 to 2 in
// this order, so they cannot be reordered here alone.
inline arrow::TypePtr ConditionResult() {
  using arrow::DataType;
  using arrow::Field;
  return DataType::Struct({Field("event_name", DataType::Utf8()), Field("passed", DataType::Bool()),
                           Field("failed_field", DataType::Utf8())});
}

// DecisionBatch addresses these fields as 0 to 19, and its casts to concrete builders must agree
// with the types given here.
inline arrow::SchemaPtr DecisionLogSchema() {
  using arrow::DataType;
  using arrow::Field;
  auto doubles = [] { return DataType::List(Field("item", DataType::Float64())); };
  return arrow::Schema::Make({
      Field("run_id", DataType::Int32(), false),
      Field("turn", DataType::Int64(), false),
      Field("partition", DataType::Int32(), false),
      Field("entity_type", DataType::Dictionary(), false),
      Field("instance_id", DataType::Utf8(), false),
      Field("state", DataType::Dictionary(), false),
      Field("age", DataType::Int64()),
      Field("age_key", DataType::Int64()),
      Field("original_probability_row", doubles()),
      Field("condition_mask", DataType::List(Field("item", DataType::Bool()))),
      Field("condition_results", DataType::List(Field("item", ConditionResult()))),
      Field("probability_row", doubles()),
      Field("rng_roll", DataType::Float64()),
      Field("selected_column", DataType::Int32()),
      Field("selected_event", DataType::Utf8()),
      Field("conditions_passed", DataType::Bool()),
      Field("fallback_to_stay", DataType::Bool()),
      Field("outcome", DataType::Utf8(), false),
      Field("message_name", DataType::Utf8()),
      Field("selector_kind", DataType::Utf8()),
  });
}

// The batches pick from these arrays by remainder, i % 2 here and i % 3 for the next two, so a
// changed length needs a changed divisor.
inline const char* kEntityTypes[] = {"cow", "sheep"};
inline const char* kActions[] = {"fired", "moved", "died"};
inline const char* kStates[] = {"grazing", "sleeping", "walking"};

// Event i: turn i / 100, partition i % 4, seq 2^64 - 1 - i, a timestamp except every tenth,
// fields {"n":i} and one reference "home" -> "h-<i>".
inline arrow::RecordBatchPtr EventBatch(int64_t first, int64_t rows) {
  arrow::RecordBatchBuilder b(EventLogSchema());
  b.Reserve(rows);
  // Each pass must add exactly one entry to all seventeen columns, nulls included, because the
  // columns of a record batch share one length. Since i is the absolute index, EventBatch(0, 100)
  // followed by EventBatch(100, 100) holds the same rows as EventBatch(0, 200).
  for (int64_t i = first; i < first + rows; ++i) {
    std::string n = std::to_string(i);
    b.field_as<arrow::Int32Builder>(0).Append(1);
    b.field_as<arrow::Int64Builder>(1).Append(i / 100);
    b.field_as<arrow::Int32Builder>(2).Append(static_cast<int32_t>(i % 4));
    // Sequence numbers fall as i grows: row 0 gets 18446744073709551615, row 1 gets
    // 18446744073709551614. Such values lie above the int64_t range, so the column has to stay
    // unsigned all the way.
    b.field_as<arrow::UInt64Builder>(3).Append(~uint64_t{0} - static_cast<uint64_t>(i));
    auto& at = b.field_as<arrow::TimestampBuilder>(4);
    if (i % 10 == 0) {
      at.AppendNull();
    } else {
      at.Append(1'700'000'000'000'000 + i);
    }
    b.field_as<arrow::DictionaryBuilder>(5).Append(kEntityTypes[i % 2]);
    b.field_as<arrow::StringBuilder>(6).Append("e-" + n);
    b.field_as<arrow::DictionaryBuilder>(7).Append(kActions[i % 3]);
    b.field(8).AppendNull();
    b.field_as<arrow::DictionaryBuilder>(9).Append("ev" + std::to_string(i % 5));
    b.field(10).AppendNull();
    b.field_as<arrow::DictionaryBuilder>(11).Append(kStates[i % 3]);
    // The target state is the next in the array, wrapping at the end: row 1 goes from sleeping to
    // walking, row 2 from walking to grazing.
    b.field_as<arrow::DictionaryBuilder>(12).Append(kStates[(i + 1) % 3]);
    b.field_as<arrow::StringBuilder>(13).Append("{\"n\":" + n + "}");
    auto& refs = b.field_as<arrow::MapBuilder>(14);
    // Opens the map of this row, so it has to come before the entry. Row 7 ends up with home ->
    // h-7.
    refs.Append();
    refs.AppendEntry("home", "h-" + n);
    b.field(15).AppendNull();
    b.field(16).AppendNull();
  }
  return *b.Flush();
}

// Decision i: two probabilities (0.25, 0.75), a mask [true, i odd], one condition result, the
// roll i / 1000, column i % 2.
inline arrow::RecordBatchPtr DecisionBatch(int64_t first, int64_t rows) {
  arrow::RecordBatchBuilder b(DecisionLogSchema());
  b.Reserve(rows);
  for (int64_t i = first; i < first + rows; ++i) {
    std::string n = std::to_string(i);
    b.field_as<arrow::Int32Builder>(0).Append(1);
    b.field_as<arrow::Int64Builder>(1).Append(i / 100);
    b.field_as<arrow::Int32Builder>(2).Append(static_cast<int32_t>(i % 4));
    b.field_as<arrow::DictionaryBuilder>(3).Append(kEntityTypes[i % 2]);
    b.field_as<arrow::StringBuilder>(4).Append("e-" + n);
    b.field_as<arrow::DictionaryBuilder>(5).Append(kStates[i % 3]);
    b.field_as<arrow::Int64Builder>(6).Append(i % 50);
    b.field(7).AppendNull();
    for (int list : {8, 11}) {
      auto& probabilities = b.field_as<arrow::ListBuilder>(list);
      // Starts this row's list; the two values appended to the child builder then belong to it.
      // The child grows by two per row, so row k of the batch covers child values 2k and 2k + 1.
      probabilities.Append();
      static_cast<arrow::Float64Builder&>(probabilities.values()).Append(0.25);
      static_cast<arrow::Float64Builder&>(probabilities.values()).Append(0.75);
    }
    auto& mask = b.field_as<arrow::ListBuilder>(9);
    mask.Append();
    static_cast<arrow::BoolBuilder&>(mask.values()).Append(true);
    static_cast<arrow::BoolBuilder&>(mask.values()).Append(i % 2 == 1);
    auto& results = b.field_as<arrow::ListBuilder>(10);
    results.Append();
    auto& result = static_cast<arrow::StructBuilder&>(results.values());
    // A struct entry needs its own Append plus one value or null in each of its three members, or
    // the members would fall out of step with the struct.
    result.Append();
    static_cast<arrow::StringBuilder&>(result.field(0)).Append("hungry");
    static_cast<arrow::BoolBuilder&>(result.field(1)).Append(i % 2 == 1);
    // A passed condition has no failed field: row 3 stores passed = true and null, row 4 stores
    // passed = false and energy.
    if (i % 2 == 1) {
      result.field(2).AppendNull();
    } else {
      static_cast<arrow::StringBuilder&>(result.field(2)).Append("energy");
    }
    // The remainder keeps the roll between 0 and 0.999: row 1234 gets 0.234.
    b.field_as<arrow::Float64Builder>(12).Append(static_cast<double>(i % 1000) / 1000.0);
    // Column, event and conditions_passed move together: even rows have column 0, stay and false,
    // odd rows column 1, eat and true.
    b.field_as<arrow::Int32Builder>(13).Append(static_cast<int32_t>(i % 2));
    b.field_as<arrow::StringBuilder>(14).Append(i % 2 == 0 ? "stay" : "eat");
    b.field_as<arrow::BoolBuilder>(15).Append(i % 2 == 1);
    b.field_as<arrow::BoolBuilder>(16).Append(false);
    b.field_as<arrow::StringBuilder>(17).Append("transition");
    b.field(18).AppendNull();
    b.field_as<arrow::StringBuilder>(19).Append("weighted");
  }
  return *b.Flush();
}

}  // namespace ot::dataset::logs
