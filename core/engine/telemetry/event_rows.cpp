/*
 * Turns event-log entries into rows of Arrow columns, with the builders looked up once in the
 * constructor and filled by Add between startRow and added. Each column filled here gets one
 * value, map or null per row, which keeps the columns the same length.
 */
#include "core/engine/telemetry/log_batch.h"
#include "core/engine/telemetry/schema.h"

namespace ot::telemetry {
namespace {

// Null for empty text: the optional text columns hold no empty strings.
void AppendOrNull(arrow::StringBuilder& b, std::string_view text) {
  if (text.empty()) {
    b.AppendNull();
  } else {
    b.Append(text);
  }
}

}  // namespace

// The numbers are column positions and must follow the order of EventLogSchema, as must the
// builder types.
EventRows::EventRows(const RunOutputs& outputs)
    : LogBatch(EventLog{}, outputs, EventLogSchema()),
      seq_(&column<arrow::UInt64Builder>(3)),
      timestamp_(&column<arrow::TimestampBuilder>(4)),
      entityType_(&column<arrow::StringBuilder>(5)),
      instanceID_(&column<arrow::StringBuilder>(6)),
      actionType_(&column<arrow::StringBuilder>(7)),
      operator_(&column<arrow::StringBuilder>(8)),
      eventName_(&column<arrow::StringBuilder>(9)),
      messageName_(&column<arrow::StringBuilder>(10)),
      fromState_(&column<arrow::StringBuilder>(11)),
      toState_(&column<arrow::StringBuilder>(12)),
      fields_(&column<arrow::StringBuilder>(13)),
      referenceIDs_(&column<arrow::MapBuilder>(14)),
      targetEntityType_(&column<arrow::StringBuilder>(15)),
      targetInstanceID_(&column<arrow::StringBuilder>(16)) {}

// The time and the fields text come from the caller; entry.Timestamp and entry.Fields are not read
// here.
void EventRows::Add(const EventLogEntry& entry, std::optional<int64_t> micros, std::string_view fields) {
  startRow(entry.Turn, entry.Partition);
  seq_->Append(entry.Seq);
  if (micros) {
    timestamp_->Append(*micros);
  } else {
    timestamp_->AppendNull();
  }
  // These three columns take their text as it is, so an entry with an empty action type is stored
  // as an empty string, not as null.
  entityType_->Append(entry.EntityType);
  instanceID_->Append(entry.InstanceID);
  actionType_->Append(entry.ActionType);
  AppendOrNull(*operator_, entry.Operator);
  AppendOrNull(*eventName_, entry.EventName);
  AppendOrNull(*messageName_, entry.MessageName);
  AppendOrNull(*fromState_, entry.FromState);
  AppendOrNull(*toState_, entry.ToState);
  AppendOrNull(*fields_, fields);
  if (entry.ReferenceIDs.empty()) {
    referenceIDs_->AppendNull();
  } else {
    // A std::map of std::string iterates its keys in ascending byte order already.
    referenceIDs_->Append();
    // The pairs go into the map opened just before, so an entry with two set slots adds one map
    // holding two pairs.
    for (const auto& [slot, id] : entry.ReferenceIDs) referenceIDs_->AppendEntry(slot, id);
  }
  AppendOrNull(*targetEntityType_, entry.TargetEntityType);
  AppendOrNull(*targetInstanceID_, entry.TargetInstanceID);
  added();
}

}  // namespace ot::telemetry
