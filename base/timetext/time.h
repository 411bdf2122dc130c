// Go's time texts: durations ("1h30m") and RFC 3339 calendar times, read and printed exactly as
// Go's time package does, error texts included.
//
//   auto d = ParseDuration("1h30m");                   // 90 minutes
//   FormatDuration(std::chrono::minutes(-5));          // "-5m0s"
//   auto t = ParseRFC3339("2024-03-01T06:00:00.25+05:30");
//   FormatRFC3339Nano(*t);                             // "2024-03-01T06:00:00.25+05:30"
//   Sub(*t, Date(2024, 1, 1));                         // nanoseconds between the two
//
// Pure functions and plain records; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::timetext {

// A calendar time: an instant and the UTC offset it was written with (kept for printing).
struct TimePoint {
  std::chrono::sys_seconds Seconds{};  // whole seconds since 1970-01-01T00:00:00Z
  std::chrono::nanoseconds Nanos{};    // 0 to 999,999,999 past Seconds
  std::chrono::seconds Offset{};       // east of UTC; 0 prints as "Z"

  bool operator==(const TimePoint&) const = default;
};

// Midnight UTC of a date of the proleptic Gregorian calendar (month 1 to 12, day 1 to 31).
TimePoint Date(int64_t year, int64_t month, int64_t day);

// a - b in nanoseconds, saturated to the 64-bit range (Go's Time.Sub).
int64_t Sub(const TimePoint& a, const TimePoint& b);

// An optional sign and one or more numbers, each with an optional fraction and a unit "ns",
// "us" (or "µs"), "ms", "s", "m" or "h" (1h30m, 1.5h, 90s; a bare 0 is allowed). Fails with
// "time: invalid duration ...", "time: missing unit in duration ..." or
// "time: unknown unit ... in duration ...".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// The canonical form: "0s", "1.5s", "2h0m0s", "-5m0s", "1.2ms", "800µs", "3ns".
std::string FormatDuration(std::chrono::nanoseconds d);

// RFC 3339 text ("2024-03-01T06:00:00Z", "2024-03-01T06:00:00.25+05:30"); a fraction of
// seconds is accepted and the written offset is kept. Fails with "parsing time ..." naming
// the part that does not read or the field out of range (a day is checked against its month,
// February 29 against the leap-year rule of the Gregorian calendar).
Result<TimePoint> ParseRFC3339(std::string_view text);
// RFC 3339 in whole seconds, "Z" for a zero offset, else "+hh:mm" / "-hh:mm".
std::string FormatRFC3339(const TimePoint& t);
// As FormatRFC3339 with the fraction of seconds, trailing zeros dropped, when there is one.
std::string FormatRFC3339Nano(const TimePoint& t);

}  // namespace ot::timetext
