/*
 * Builds the Arrow schemas of the two logs from the column lists in the model. SchemaOf looks up
 * each declared SQL type through ArrowType and stops the program on one it does not know. The
 * finished schemas are kept for the life of the process and shared by reference.
 */
#include "core/engine/telemetry/schema.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace ot::telemetry {
namespace {

using arrow::DataType;
using arrow::Field;

const std::map<std::string_view, arrow::TypePtr>& ArrowTypes() {
  // Allocated once and not freed, so the table stays valid even while other static objects are
  // destroyed.
  static const auto* types = [] {
    const arrow::TypePtr condition =
        DataType::Struct({Field("event_name", DataType::Utf8()), Field("passed", DataType::Bool()),
                          Field("failed_field", DataType::Utf8())});
    return new std::map<std::string_view, arrow::TypePtr>{
        {"INTEGER", DataType::Int32()},
        {"BIGINT", DataType::Int64()},
        {"UBIGINT", DataType::UInt64()},
        {"DOUBLE", DataType::Float64()},
        {"BOOLEAN", DataType::Bool()},
        {"VARCHAR", DataType::Utf8()},
        {"JSON", DataType::Utf8()},
        {"TIMESTAMP", DataType::Timestamp()},
        {"MAP(VARCHAR, VARCHAR)", DataType::Map()},
        {"DOUBLE[]", DataType::List(Field("item", DataType::Float64()))},
        {"BOOLEAN[]", DataType::List(Field("item", DataType::Bool()))},
        {"STRUCT(event_name VARCHAR, passed BOOLEAN, failed_field VARCHAR)[]",
         DataType::List(Field("item", condition))},
    };
  }();
  return *types;
}

}  // namespace

arrow::TypePtr ArrowType(std::string_view declared) {
  const auto& types = ArrowTypes();
  // The match is on the exact text, spaces and case included: "DOUBLE[]" is found, "double[]"
  // gives null.
  const auto it = types.find(declared);
  return it == types.end() ? nullptr : it->second;
}

arrow::SchemaPtr SchemaOf(std::span<const model::LogColumn> columns) {
  std::vector<Field> fields;
  fields.reserve(columns.size());
  for (const model::LogColumn& c : columns) {
    arrow::TypePtr type = ArrowType(c.Type);
    if (type == nullptr) {
      // The column lists are constant tables; a type missing here is a programming error.
      std::fprintf(stderr, "BUG: log column %.*s has no Arrow type for %.*s\n", static_cast<int>(c.Name.size()),
                   c.Name.data(), static_cast<int>(c.Type.size()), c.Type.data());
      std::abort();
    }
    // Arrow's flag says nullable, the column list says not null, hence the negation.
    fields.emplace_back(std::string(c.Name), std::move(type), !c.NotNull);
  }
  return arrow::Schema::Make(std::move(fields));
}

const arrow::SchemaPtr& EventLogSchema() {
  // Built on the first call; C++ makes that initialisation happen once even with concurrent
  // callers.
  static const arrow::SchemaPtr schema = SchemaOf(model::EventLogColumns());
  return schema;
}

const arrow::SchemaPtr& DecisionLogSchema() {
  static const arrow::SchemaPtr schema = SchemaOf(model::DecisionLogColumns());
  return schema;
}

}  // namespace ot::telemetry
