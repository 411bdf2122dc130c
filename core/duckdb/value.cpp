/*
 * Writes values and whole row sets as JSON text, and times as UTC timestamps. ValueJSON and
 * RowsJSON append to one string through WriteJSON, which visits the value's variant with
 * JSONWriter; lists, structs and maps call WriteJSON again for their elements. Strings, column
 * names and formatted times share WriteString, so escaping is the same everywhere.
 */
#include "core/duckdb/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "base/text/utf8.h"

namespace ot::duckdb {

bool StructValue::operator==(const StructValue&) const = default;
bool MapValue::operator==(const MapValue&) const = default;

namespace {

// Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Shifts negative days so that the division rounds down: z = -1 gives era -1 and day 146096 of
  // that era, keeping doe non-negative as the unsigned steps below need.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, which puts the leap day at the end of the year. For 1970-01-01,
  // doy is 306 and mp is 10, giving day 1 and month 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still carry the number of the year that began in March, here 1969, so
  // they move on to 1970.
  if (m <= 2) ++y;
}

// Declared ahead because JSONWriter and WriteJSON call each other for nested values.
void WriteJSON(const Value& value, std::string& out);

// A JSON string as Go's encoder writes it: HTML-sensitive characters and the two line
// separators escaped, invalid UTF-8 replaced by U+FFFD.
void WriteString(std::string_view text, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The loop header does not advance i; each branch moves it by the bytes it consumed.
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    if (!text::IsValidSequenceAt(text, i)) {
      out += "\\ufffd";
      // Skips a single byte, so a valid sequence right after a bad byte is kept and two bad bytes
      // give two replacements.
      ++i;
      continue;
    }
    size_t n = text::Utf8SequenceLength(text, i);
    std::string_view sequence = text.substr(i, n);
    if (sequence == "\u2028" || sequence == "\u2029") {
      out += sequence == "\u2028" ? "\\u2028" : "\\u2029";
    } else {
      out += sequence;
    }
    i += n;
  }
  out += '"';
}

// Go's float encoding: the shortest text that reads back as the same value, in plain notation
// between 1e-6 and 1e21 and in exponent notation outside ("1e-7", "1e+21").
void WriteFloat(double v, std::string& out) {
  // JSON has no form for NaN or the infinities.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buffer[64];
  double magnitude = std::fabs(v);
  // Zero is excluded by name, as it would otherwise count as below 1e-6 and get an exponent.
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  size_t n = text.size();
  // to_chars writes at least two exponent digits, so "1e-07" is shortened to "1e-7". "1e-10" has
  // no leading zero and stays, and positive exponents here start at 21.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  out += text;
}

struct JSONWriter {
  std::string& out;
  void operator()(std::monostate) const { out += "null"; }
  void operator()(bool v) const { out += v ? "true" : "false"; }
  void operator()(int64_t v) const { out += std::to_string(v); }
  void operator()(uint64_t v) const { out += std::to_string(v); }
  void operator()(double v) const { WriteFloat(v, out); }
  void operator()(const std::string& v) const { WriteString(v, out); }
  void operator()(const Number& v) const { out += v.text; }  // exact digits, as the engine gave them
  void operator()(const Time& v) const { WriteString(FormatTime(v), out); }
  void operator()(const Interval& v) const {
    // The keys are written in sorted order, matching the struct output below.
    out += "{\"days\":" + std::to_string(v.days) + ",\"micros\":" + std::to_string(v.micros) +
           ",\"months\":" + std::to_string(v.months) + "}";
  }
  void operator()(const List& v) const {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      WriteJSON(v[i], out);
    }
    out += ']';
  }
  void operator()(const StructValue& v) const {
    // Keys sorted, as Go writes a map; a repeated key keeps its last value.
    std::vector<size_t> order(v.names.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The sort must be stable: equal names keep their original order, so the last of a run is also
    // the last in the struct. Names b, a, a give the order 1, 2, 0; index 1 is skipped and index 2
    // supplies "a".
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v.names[a] < v.names[b]; });
    out += '{';
    bool first = true;
    for (size_t k = 0; k < order.size(); ++k) {
      size_t i = order[k];
      if (k + 1 < order.size() && v.names[order[k + 1]] == v.names[i]) continue;
      if (!first) out += ',';
      first = false;
      WriteString(v.names[i], out);
      out += ':';
      WriteJSON(v.values[i], out);
    }
    out += '}';
  }
  // Written as an array of key and value objects, because map keys can be of types other than
  // string. Order and repeated keys are kept.
  void operator()(const MapValue& v) const {
    out += '[';
    for (size_t i = 0; i < v.keys.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"key\":";
      WriteJSON(v.keys[i], out);
      out += ",\"value\":";
      WriteJSON(v.values[i], out);
      out += '}';
    }
    out += ']';
  }
};

void WriteJSON(const Value& value, std::string& out) { std::visit(JSONWriter{out}, value.data); }

}  // namespace

std::string FormatTime(const Time& time) {
  int64_t days = time.seconds / 86400;
  int64_t rest = time.seconds % 86400;
  // Rounds down for times before 1970: second -1 becomes day -1 with 86399 seconds left, which is
  // 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, rest / 3600, rest / 60 % 60, rest % 60);
  // Expects nanos in 0 to 999,999,999. Nine padded digits lose their trailing zeros, so
  // 120,000,000 gives ".12"; as nanos is not zero here, the trimming stops at a nonzero digit.
  if (time.nanos != 0) {
    std::string fraction = fmt::format("{:09}", time.nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

std::string ValueJSON(const Value& value) {
  std::string out;
  WriteJSON(value, out);
  return out;
}

std::string RowsJSON(const Rows& rows) {
  std::string out = "{\"columns\":[";
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    if (i > 0) out += ',';
    WriteString(rows.columns[i], out);
  }
  out += "],\"rows\":[";
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    if (r > 0) out += ',';
    out += '[';
    for (size_t c = 0; c < rows.rows[r].size(); ++c) {
      if (c > 0) out += ',';
      WriteJSON(rows.rows[r][c], out);
    }
    out += ']';
  }
  out += ']';
  // The key appears only when rows were cut off, so its absence means false.
  if (rows.truncated) out += ",\"truncated\":true";
  out += '}';
  return out;
}

}  // namespace ot::duckdb
