#include "core/duckdb/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>

namespace ot::duckdb {

bool StructValue::operator==(const StructValue&) const = default;
bool MapValue::operator==(const MapValue&) const = default;

namespace {

// Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

nlohmann::json ToJSON(const Value& value);

struct JSONOf {
  nlohmann::json operator()(std::monostate) const { return nullptr; }
  nlohmann::json operator()(bool v) const { return v; }
  nlohmann::json operator()(int64_t v) const { return v; }
  nlohmann::json operator()(uint64_t v) const { return v; }
  nlohmann::json operator()(double v) const {
    if (!std::isfinite(v)) return nullptr;
    return v;
  }
  nlohmann::json operator()(const std::string& v) const { return v; }
  nlohmann::json operator()(const Number& v) const {
    // An exact number stays exact: parsed as JSON it keeps its digits when it fits, and is
    // otherwise kept as a float (the JSON reader's own rule).
    return nlohmann::json::parse(v.text, nullptr, false);
  }
  nlohmann::json operator()(const Time& v) const { return FormatTime(v); }
  nlohmann::json operator()(const Interval& v) const {
    return {{"days", v.days}, {"micros", v.micros}, {"months", v.months}};
  }
  nlohmann::json operator()(const List& v) const {
    nlohmann::json out = nlohmann::json::array();
    for (const Value& item : v) out.push_back(ToJSON(item));
    return out;
  }
  nlohmann::json operator()(const StructValue& v) const {
    nlohmann::json out = nlohmann::json::object();  // std::map underneath: keys sorted
    for (size_t i = 0; i < v.names.size(); ++i) out[v.names[i]] = ToJSON(v.values[i]);
    return out;
  }
  nlohmann::json operator()(const MapValue& v) const {
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = 0; i < v.keys.size(); ++i) out.push_back({{"key", ToJSON(v.keys[i])}, {"value", ToJSON(v.values[i])}});
    return out;
  }
};

nlohmann::json ToJSON(const Value& value) { return std::visit(JSONOf{}, value.data); }

}  // namespace

std::string FormatTime(const Time& time) {
  int64_t days = time.seconds / 86400;
  int64_t rest = time.seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, rest / 3600, rest / 60 % 60,
                                rest % 60);
  if (time.nanos != 0) {
    std::string fraction = fmt::format("{:09}", time.nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

std::string ValueJSON(const Value& value) { return ToJSON(value).dump(); }

std::string RowsJSON(const Rows& rows) {
  nlohmann::ordered_json out;
  out["columns"] = rows.columns;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& row : rows.rows) {
    nlohmann::json cells = nlohmann::json::array();
    for (const Value& cell : row) cells.push_back(ToJSON(cell));
    list.push_back(std::move(cells));
  }
  out["rows"] = std::move(list);
  if (rows.truncated) out["truncated"] = true;
  return out.dump();
}

}  // namespace ot::duckdb
