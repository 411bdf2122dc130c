// Timing: the simulated length of a turn and the calendar time of turn 0.
//
//   auto timing = ParseTimingConfig("1h", "2024-01-01T00:00:00Z");      // ok
//   auto at = ParseRFC3339("2024-01-01T01:30:00Z");
//   TurnForTimestamp(*at, *timing);                                     // {1, false}
//   FormatTimestampField(3, *timing);                                   // "2024-01-01T03:00:00Z"
//   ParseDuration("1h30m");                                             // 90 minutes
//   FormatDuration(std::chrono::minutes(-5));                           // "-5m0s"
//
// Pure functions and plain records; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::model {

// A calendar time: an instant and the UTC offset it was written with (kept for printing).
struct TimePoint {
  std::chrono::sys_seconds Seconds{};  // whole seconds since 1970-01-01T00:00:00Z
  std::chrono::nanoseconds Nanos{};    // 0 to 999,999,999 past Seconds
  std::chrono::seconds Offset{};       // east of UTC; 0 prints as "Z"

  bool operator==(const TimePoint&) const = default;
};

struct TimingConfig {
  std::chrono::nanoseconds TurnDuration{};  // JSON turn_duration, as the integer
  TimePoint StartTime{};                    // JSON start_time, as RFC 3339 with any fraction
};

// 2024-01-01T00:00:00Z.
TimePoint DefaultStartTime();
// One day per turn from DefaultStartTime().
TimingConfig DefaultTimingConfig();

// Reads the timing block's two texts, checked in this order:
//   "timing: turn_duration is required"                      (empty duration)
//   "timing: parsing turn_duration \"<text>\": <cause>"      (see ParseDuration)
//   "timing: turn_duration must be positive, got <d>"        (d in FormatDuration's form)
//   "timing: parsing start_time \"<text>\": <cause>"         (see ParseRFC3339)
// An empty start time gives DefaultStartTime().
Result<TimingConfig> ParseTimingConfig(std::string_view turn_duration, std::string_view start_time);

// An optional sign and one or more numbers, each with an optional fraction and a unit "ns",
// "us" (or "µs"), "ms", "s", "m" or "h" (1h30m, 1.5h, 90s; a bare 0 is allowed). Fails with
// "time: invalid duration ...", "time: missing unit in duration ..." or
// "time: unknown unit ... in duration ...".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// The canonical form: "0s", "1.5s", "2h0m0s", "-5m0s", "1.2ms", "800µs", "3ns".
std::string FormatDuration(std::chrono::nanoseconds d);

// RFC 3339 text ("2024-03-01T06:00:00Z", "2024-03-01T06:00:00.25+05:30"); a fraction of
// seconds is accepted and the written offset is kept. Fails with "parsing time ..." naming
// the part that does not read or the field out of range.
Result<TimePoint> ParseRFC3339(std::string_view text);
// RFC 3339 in whole seconds, "Z" for a zero offset, else "+hh:mm" / "-hh:mm".
std::string FormatRFC3339(const TimePoint& t);
// As FormatRFC3339 with the fraction of seconds, trailing zeros dropped, when there is one.
std::string FormatRFC3339Nano(const TimePoint& t);

// The turn a time falls in and whether it lies exactly on that turn's start.
struct TurnPosition {
  int64_t Turn = 0;
  bool Exact = false;

  bool operator==(const TurnPosition&) const = default;
};

// The turn of `t`: (t - start) divided by the turn duration, rounded toward minus infinity,
// the difference saturated to the 64-bit nanosecond range. {0, false} when the duration is 0
// or less.
TurnPosition TurnForTimestamp(const TimePoint& t, const TimingConfig& timing);
// The start time plus turn x turn duration, with the start's offset.
TimePoint EventTimestamp(int64_t turn, const TimingConfig& timing);
// FormatRFC3339(EventTimestamp(turn)); nullopt for a negative turn.
std::optional<std::string> FormatTimestampField(int64_t turn, const TimingConfig& timing);

}  // namespace ot::model
