// A bounded query result and the dataset schema read from one.
//
//   models::DatasetRows rows = ...;   // SELECT table, column, type ... ORDER BY table, position
//   OT_ASSIGN_OR_RETURN(models::DatasetSchema schema, rows.Schema());
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"

namespace ot::models {

struct ColumnSchema {
  std::string Name;
  std::string Type;
  bool operator==(const ColumnSchema&) const = default;
};

struct TableSchema {
  std::string Name;
  std::vector<ColumnSchema> Columns;
  bool operator==(const TableSchema&) const = default;
};

struct DatasetSchema {
  std::vector<TableSchema> Tables;
  bool operator==(const DatasetSchema&) const = default;
};

// A query result cut at the caller's bound; values of any JSON kind.
struct DatasetRows {
  std::vector<std::string> Columns;
  std::vector<std::vector<canonjson::Value>> Rows;
  bool Truncated = false;

  // The schema of rows of (table name, column name, column type): tables in the order of
  // their first row, columns in row order. Fails with "dataset schema exceeds workflow result
  // bound" for a truncated result, "invalid dataset schema row" for a row of another width,
  // "invalid dataset table name" / "invalid dataset column name" for a value that is not a
  // non-empty text, "invalid dataset column type" for a type that is not a text (an empty
  // one is accepted).
  Result<DatasetSchema> Schema() const;
};

}  // namespace ot::models

namespace ot::jsonrecord {

template <>
struct Record<models::ColumnSchema> {
  using R = models::ColumnSchema;
  static constexpr std::string_view kName = "models.ColumnSchema";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("type", &R::Type)};
};

template <>
struct Record<models::TableSchema> {
  using R = models::TableSchema;
  static constexpr std::string_view kName = "models.TableSchema";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("columns", &R::Columns)};
};

template <>
struct Record<models::DatasetSchema> {
  using R = models::DatasetSchema;
  static constexpr std::string_view kName = "models.DatasetSchema";
  static constexpr auto kFields = std::tuple{Field("tables", &R::Tables)};
};

template <>
struct Record<models::DatasetRows> {
  using R = models::DatasetRows;
  static constexpr std::string_view kName = "models.DatasetRows";
  static constexpr auto kFields =
      std::tuple{Field("columns", &R::Columns), Field("rows", &R::Rows), Field("truncated", &R::Truncated, kOmitEmpty)};
};

}  // namespace ot::jsonrecord
