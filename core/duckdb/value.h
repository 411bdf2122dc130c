// Values as the DuckDB layer hands them out, and a query result.
//
//   Rows rows = ...;                         // from DB::Query or RunQuery
//   rows.columns;                            // {"turn", "alive"}
//   std::get<int64_t>(rows.rows[0][0].data); // integers of every width arrive as int64_t
//   RowsJSON(rows);                          // {"columns":["turn","alive"],"rows":[[1,true]]}
//
// A Value is a plain tree: copying it copies everything, and it may be shared between threads
// once built. Which DuckDB type gives which alternative is listed at `Value::Data`.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace ot::duckdb {

struct Value;

// An exact decimal number in text form: HUGEINT, UHUGEINT and DECIMAL values ("-12.50").
// Written to JSON as a bare number.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

// An instant: DATE (midnight UTC), TIME (on 0001-01-01 UTC), TIMESTAMP of every precision and
// TIMESTAMP WITH TIME ZONE, all read as UTC. Written to JSON in RFC 3339 with nanoseconds.
struct Time {
  int64_t seconds = 0;  // since 1970-01-01 00:00:00 UTC
  int32_t nanos = 0;    // 0 to 999,999,999
  bool operator==(const Time&) const = default;
};

struct Interval {
  int32_t months = 0;
  int32_t days = 0;
  int64_t micros = 0;
  bool operator==(const Interval&) const = default;
};

// LIST and ARRAY values.
using List = std::vector<Value>;

// STRUCT values: the entries in declared order.
struct StructValue {
  std::vector<std::string> names;
  std::vector<Value> values;
  bool operator==(const StructValue&) const;
};

// MAP values: the entries in stored order.
struct MapValue {
  std::vector<Value> keys;
  std::vector<Value> values;
  bool operator==(const MapValue&) const;
};

struct Value {
  // monostate: SQL NULL. bool: BOOLEAN. int64_t: every integer type up to BIGINT, and UBIGINT in
  // a result row (same bits). uint64_t: UBIGINT inside a nested value. double: FLOAT, DOUBLE.
  // std::string: VARCHAR, JSON, ENUM, BLOB (its bytes), UUID (canonical form). A UNION gives
  // the value of its member.
  using Data = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Number, Time, Interval, List,
                            StructValue, MapValue>;
  Data data;

  Value() = default;
  Value(std::monostate) {}
  Value(bool v) : data(v) {}
  Value(int v) : data(int64_t{v}) {}
  Value(int64_t v) : data(v) {}
  Value(uint64_t v) : data(v) {}
  Value(double v) : data(v) {}
  Value(const char* v) : data(std::string(v)) {}
  Value(std::string v) : data(std::move(v)) {}
  Value(Number v) : data(std::move(v)) {}
  Value(Time v) : data(v) {}
  Value(Interval v) : data(v) {}
  Value(List v) : data(std::move(v)) {}
  Value(StructValue v) : data(std::move(v)) {}
  Value(MapValue v) : data(std::move(v)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data); }
  bool operator==(const Value&) const = default;
};

// A query result. `truncated`: the row limit cut the result short (at least one more row
// existed).
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  bool truncated = false;
};

// The result as JSON: {"columns":[...],"rows":[[...]...]} plus "truncated":true when set.
// The rules are those of Go's encoder: strings with "<", ">", "&", U+2028 and U+2029 escaped
// and invalid UTF-8 as U+FFFD; floats in their shortest form ("0.1", "1e-7", "1e+21"); struct
// entries as an object with sorted keys. Our own: exact numbers keep every digit, maps are a
// list of {"key","value"} objects, times are RFC 3339 ("2024-05-01T12:00:00.5Z"), intervals
// {"days","micros","months"}, and non-finite floats null.
std::string RowsJSON(const Rows& rows);
// One value as JSON text, by the same rules.
std::string ValueJSON(const Value& value);
// For test failure messages: the value's JSON text.
inline void PrintTo(const Value& value, std::ostream* out) { *out << ValueJSON(value); }
// RFC 3339 with the shortest fraction of seconds, in UTC ("0001-01-01T03:04:05Z").
std::string FormatTime(const Time& time);

}  // namespace ot::duckdb
