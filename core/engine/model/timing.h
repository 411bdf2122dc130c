// Timing: the simulated length of a turn and the calendar time of turn 0.
//
//   auto timing = ParseTimingConfig("1h", "2024-01-01T00:00:00Z");      // ok
//   auto at = ParseRFC3339("2024-01-01T01:30:00Z");
//   TurnForTimestamp(*at, *timing);                                     // {1, false}
//   FormatTimestampField(3, *timing);                                   // "2024-01-01T03:00:00Z"
//
// Pure functions and plain records; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/timetext/time.h"

namespace ot::model {

// Calendar times and durations are Go's (base/timetext); the names stay here for the model's users.
using TimePoint = timetext::TimePoint;
using timetext::FormatDuration;
using timetext::FormatRFC3339;
using timetext::FormatRFC3339Nano;
using timetext::ParseDuration;
using timetext::ParseRFC3339;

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
