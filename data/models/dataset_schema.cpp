#include "data/models/dataset_schema.h"

#include <map>

namespace ot::models {
namespace {

const std::string* NonEmptyText(const canonjson::Value& value) {
  const auto* text = std::get_if<std::string>(&value.V);
  return (text != nullptr && !text->empty()) ? text : nullptr;
}

}  // namespace

Result<DatasetSchema> DatasetRows::Schema() const {
  if (Truncated) return Fail("dataset schema exceeds workflow result bound");
  DatasetSchema schema;
  std::map<std::string, size_t> table_at;  // table name to its place in schema.Tables
  for (const std::vector<canonjson::Value>& row : Rows) {
    if (row.size() != 3) return Fail("invalid dataset schema row");
    const std::string* table = NonEmptyText(row[0]);
    if (table == nullptr) return Fail("invalid dataset table name");
    const std::string* column = NonEmptyText(row[1]);
    if (column == nullptr) return Fail("invalid dataset column name");
    const auto* type = std::get_if<std::string>(&row[2].V);
    if (type == nullptr) return Fail("invalid dataset column type");
    auto [it, added] = table_at.try_emplace(*table, schema.Tables.size());
    if (added) schema.Tables.push_back(TableSchema{*table, {}});
    schema.Tables[it->second].Columns.push_back(ColumnSchema{*column, *type});
  }
  return schema;
}

}  // namespace ot::models
