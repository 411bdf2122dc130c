// The Arrow schemas of the event log and the decision log, derived from the model's column
// lists (model::EventLogColumns, model::DecisionLogColumns), which the dataset also declares its
// tables from.
//
//   const arrow::SchemaPtr& events = telemetry::EventLogSchema();
//   events->field(4).ToString();                 // "timestamp: timestamp[us]"
//   telemetry::ArrowType("DOUBLE[]");            // list<item: double>
//
// Built once on first use (thread-safe) and read-only afterwards.
#pragma once

#include <span>
#include <string_view>

#include "base/arrow/record_batch.h"
#include "base/arrow/type.h"
#include "core/engine/model/logs.h"

namespace ot::telemetry {

// The Arrow type of a declared column type; null for a type the logs do not use.
//   INTEGER int32, BIGINT int64, UBIGINT uint64, DOUBLE float64, BOOLEAN bool, VARCHAR and JSON
//   utf8, TIMESTAMP timestamp[us] without zone, MAP(VARCHAR, VARCHAR) map<utf8, utf8>,
//   DOUBLE[] and BOOLEAN[] lists (element "item", nullable), and the condition results:
//   a list of struct<event_name utf8, passed bool, failed_field utf8>, all nullable.
arrow::TypePtr ArrowType(std::string_view declared);

// One field per column, in column order, nullable exactly when the column is not NotNull;
// no metadata. A column of a type ArrowType does not know stops the program.
arrow::SchemaPtr SchemaOf(std::span<const model::LogColumn> columns);

const arrow::SchemaPtr& EventLogSchema();
const arrow::SchemaPtr& DecisionLogSchema();

}  // namespace ot::telemetry
