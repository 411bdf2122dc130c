// The values that cross to and from the application database for the laboratory's own types.
//
//   ot::Result<std::string> param = lab_id.Value();          // the text bound to a statement
//   ot::Status s = scenario_id.Scan(models::ColumnValue{"8f0c..."});  // a column read back
//
// Ids and slugs always travel to the database as text; a column comes back as one of the
// shapes below, a NULL as std::monostate. The database client converts its own column
// representation into a ColumnValue and calls Scan; it binds the text from Value as a
// parameter. Scan never changes its destination on failure.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/errors/error.h"

namespace ot::models {

// A byte sequence read from a column (a bytea, or text handed over as bytes).
struct ColumnBytes {
  std::string data;
  bool operator==(const ColumnBytes&) const = default;
};

// One column value: NULL, text, bytes, an integer, a float or a truth value.
using ColumnValue = std::variant<std::monostate, std::string, ColumnBytes, int64_t, double, bool>;

// The Go-style type name that "%T" prints for a column value: "<nil>" for NULL, "string",
// "[]uint8", "int64", "float64", "bool".
std::string ColumnTypeName(const ColumnValue& value);

// A value the database client can bind as a statement parameter: its text, or an error that
// stops the statement before it runs.
template <class T>
concept SQLParameter = requires(const T& t) {
  { t.Value() } -> std::same_as<Result<std::string>>;
};

// A value the database client can fill from a column.
template <class T>
concept SQLScanner = requires(T& t, const ColumnValue& column) {
  { t.Scan(column) } -> std::same_as<Status>;
};

// Reads a nullable column: NULL empties the holder, any other value is scanned into a fresh
// value (the holder keeps what it had when that scan fails).
template <SQLScanner T>
Status ScanOptional(const ColumnValue& source, std::optional<T>& destination) {
  if (std::holds_alternative<std::monostate>(source)) {
    destination.reset();
    return {};
  }
  T value{};
  if (Status status = value.Scan(source); !status.ok()) return status;
  destination = std::move(value);
  return {};
}

}  // namespace ot::models
