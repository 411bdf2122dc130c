// Reading the cells of query rows.
#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>

#include "core/duckdb/value.h"
#include "features/animation/internal.h"

namespace ot::animation {

namespace {

// Recurses once per array element and object member. The three number kinds all become double, so
// an integer beyond 2^53 may lose its last digits: 9007199254740993 becomes 9007199254740992.
// Binary and discarded values become null, while an empty array or object stays an empty
// container.
canonjson::Value FromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      return canonjson::Value();
    case nlohmann::json::value_t::boolean:
      return canonjson::Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return canonjson::Value(j.get<double>());
    case nlohmann::json::value_t::string:
      return canonjson::Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      canonjson::Value::Array out;
      out.reserve(j.size());
      for (const auto& e : j) out.push_back(FromJSON(e));
      return canonjson::Value(std::move(out));
    }
    case nlohmann::json::value_t::object: {
      canonjson::Value::Object out;
      for (auto it = j.begin(); it != j.end(); ++it) out.insert_or_assign(it.key(), FromJSON(it.value()));
      return canonjson::Value(std::move(out));
    }
  }
  return canonjson::Value();
}

// The cell as the DuckDB layer's value, for its fixed JSON encoding.
duckdb::Value ToValue(const std::any& cell) {
  // any_cast matches the exact stored type and gives a null pointer otherwise, so the order of
  // these tests does not matter. A type without a line here ends as a default duckdb::Value, the
  // same as an empty cell; a new cell type therefore needs its own line.
  if (!cell.has_value()) return duckdb::Value();
  if (const auto* v = std::any_cast<bool>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<int64_t>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<uint64_t>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<int32_t>(&cell)) return duckdb::Value(int64_t{*v});
  if (const auto* v = std::any_cast<double>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<float>(&cell)) return duckdb::Value(double{*v});
  if (const auto* v = std::any_cast<std::string>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<duckdb::Number>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<duckdb::Time>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<duckdb::Interval>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<duckdb::List>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<duckdb::StructValue>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<duckdb::MapValue>(&cell)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<duckdb::Value>(&cell)) return *v;
  return duckdb::Value();
}

}  // namespace

// A null comes in two forms, an empty std::any and a duckdb::Value that is itself null. Testing
// has_value() alone would miss the second.
bool CellIsNull(const std::any& cell) {
  if (!cell.has_value()) return true;
  if (const auto* v = std::any_cast<duckdb::Value>(&cell)) return v->is_null();
  return false;
}

// The pointer leads into the cell and holds while the cell lives unchanged. Any other type, or an
// empty cell, gives nullptr, which callers use as their test for text.
const std::string* CellText(const std::any& cell) { return std::any_cast<std::string>(&cell); }

std::string CellTypeName(const std::any& cell) {
  if (!cell.has_value()) return "<nil>";
  if (cell.type() == typeid(bool)) return "bool";
  if (cell.type() == typeid(int64_t)) return "int64";
  if (cell.type() == typeid(int32_t)) return "int32";
  if (cell.type() == typeid(uint64_t)) return "uint64";
  if (cell.type() == typeid(double)) return "float64";
  if (cell.type() == typeid(float)) return "float32";
  if (cell.type() == typeid(std::string)) return "string";
  if (cell.type() == typeid(duckdb::Number)) return "duckdb.Number";
  if (cell.type() == typeid(duckdb::Time)) return "time.Time";
  if (cell.type() == typeid(duckdb::Interval)) return "duckdb.Interval";
  if (cell.type() == typeid(duckdb::List)) return "[]interface {}";
  if (cell.type() == typeid(duckdb::StructValue)) return "map[string]interface {}";
  if (cell.type() == typeid(duckdb::MapValue)) return "duckdb.Map";
  return "unknown";
}

std::string CellDefaultForm(const std::any& cell) {
  if (!cell.has_value()) return "<nil>";
  // Text comes back bare here, without the JSON encoder that CellJSON uses, so an error about the
  // text cell 7 ends in "string (7)".
  if (const auto* v = std::any_cast<std::string>(&cell)) return *v;
  if (const auto* v = std::any_cast<double>(&cell)) return printfmt::Sprintf("%v", *v);
  return duckdb::ValueJSON(ToValue(cell));
}

// There is no branch for bool, float or text: the string "7" is an error, not the number 7. A
// double that fails the range test below falls through to the same error.
ot::Result<int64_t> CellInt(const std::any& cell) {
  if (const auto* v = std::any_cast<int64_t>(&cell)) return *v;
  if (const auto* v = std::any_cast<int32_t>(&cell)) return int64_t{*v};
  if (const auto* v = std::any_cast<uint64_t>(&cell)) return static_cast<int64_t>(*v);
  if (const auto* v = std::any_cast<double>(&cell)) {
    // Truncated toward zero; NaN and values beyond the 64-bit range have no integer.
    if (std::isfinite(*v) && *v > -9223372036854775808.0 && *v < 9223372036854775808.0) {
      // The bound 9223372036854775808.0 is 2^63, one more than the largest int64_t, and casting a
      // double outside the range is undefined behaviour in C++. 3.9 gives 3 and -3.9 gives -3.
      return static_cast<int64_t>(*v);
    }
  }
  return Fail(printfmt::Sprintf("expected integer, got %s (%s)", CellTypeName(cell), CellDefaultForm(cell)));
}

std::optional<double> CellFloat(const std::any& cell) {
  if (const auto* v = std::any_cast<double>(&cell)) return *v;
  // float has to be read before the integer step, because CellInt refuses it. Integers beyond 2^53
  // are rounded to a nearby double.
  if (const auto* v = std::any_cast<float>(&cell)) return double{*v};
  if (auto i = CellInt(cell)) return static_cast<double>(*i);
  return std::nullopt;
}

ot::Result<canonjson::Value> ParseJSONText(std::string_view text) {
  try {
    // parse throws on malformed text and also when anything but white space follows the first
    // value. The catch turns this into an error, so callers need no try block.
    return FromJSON(nlohmann::json::parse(text));
  } catch (const std::exception& e) {
    return Fail(std::string(e.what()));
  }
}

ot::Result<canonjson::Value> DecodeJSONCell(const std::any& cell) {
  // Null is tested first because it is a success with a null value; an empty cell that went
  // further would fail as not being JSON text.
  if (CellIsNull(cell)) return canonjson::Value();
  if (const std::string* text = CellText(cell)) {
    auto v = ParseJSONText(*text);
    if (!v) return Fail(printfmt::Sprintf("decoding cell %q: %s", *text, v.error().message()));
    return v;
  }
  return Fail(printfmt::Sprintf("expected JSON text, got %s", CellTypeName(cell)));
}

std::string CellJSON(const std::any& cell) { return duckdb::ValueJSON(ToValue(cell)); }

}  // namespace ot::animation
