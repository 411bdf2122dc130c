// The values that cross the wire: statement parameters, rows read back and their typed reads.
//
//   backend::Param id("5f0c...");                      // text, sent as is
//   backend::Param none = backend::Null();             // SQL NULL
//   backend::Param hash = backend::Bytes(digest);      // bytea, sent in hex form
//   OT_ASSIGN_OR_RETURN(auto at, row.Time(2));         // TIMESTAMPTZ in UTC, to the microsecond
//
// Every value is sent as a bound parameter in text form, never spliced into the statement. The
// connection runs with TimeZone UTC, DateStyle ISO and bytea_output hex, so the text forms read
// back are fixed whatever the server's configuration says. Plain values; safe to copy and share.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::backend {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

// One statement parameter: its text form, or none for NULL.
class Param {
 public:
  Param(std::string_view text) : text_(std::string(text)) {}
  Param(const char* text) : text_(std::string(text)) {}
  Param(std::string text) : text_(std::move(text)) {}
  Param(int value) : text_(std::to_string(value)) {}
  Param(long value) : text_(std::to_string(value)) {}
  Param(long long value) : text_(std::to_string(value)) {}
  Param(bool value) : text_(value ? "true" : "false") {}
  Param(std::nullopt_t) {}
  Param(Micros time);
  template <class T>
  Param(const std::optional<T>& value) {
    if (value) *this = Param(*value);
  }

  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

inline Param Null() { return Param(std::nullopt); }
// A bytea parameter.
Param Bytes(std::span<const unsigned char> bytes);

// One row read back: each column's text form, or none for NULL.
class Row {
 public:
  Row() = default;
  explicit Row(std::vector<std::optional<std::string>> values) : values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  bool IsNull(size_t column) const { return !values_.at(column).has_value(); }
  // The column's text; empty for NULL.
  const std::string& Text(size_t column) const;
  std::optional<std::string> OptionalText(size_t column) const { return values_.at(column); }
  Result<int64_t> Int64(size_t column) const;
  Result<bool> Bool(size_t column) const;
  // A TIMESTAMPTZ column, converted to UTC.
  Result<Micros> Time(size_t column) const;
  // A bytea column in hex form.
  Result<std::string> Bytes(size_t column) const;

 private:
  std::vector<std::optional<std::string>> values_;
};

// What one statement returned: its rows (none for commands) and the affected-row count of its
// completion tag (0 when the tag carries none).
struct Outcome {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  int64_t affected = 0;
};

// Reads the ISO text form of a timestamp with time zone ("2026-12-29 03:11:11.123456+00").
Result<Micros> ParseTimestamp(std::string_view text);
// A stored time at nanosecond precision. A time that nanoseconds since 1970 cannot hold (before
// 1677 or after 2262, such as the columns' default 0001-01-01, which stands for "never") reads as
// the zero time, which the records write back as 0001-01-01.
std::chrono::sys_time<std::chrono::nanoseconds> ToNanos(Micros time);
// The ISO text form of a UTC time, to the microsecond.
std::string FormatTimestamp(Micros time);

}  // namespace ot::backend
