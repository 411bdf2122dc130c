/*
 * Converts between turn numbers and calendar times. ParseTimingConfig yields a start and a
 * positive turn duration; TurnForTimestamp divides a time's distance from that start by the
 * duration, and EventTimestamp multiplies back, which FormatTimestampField turns into text.
 */
#include "core/engine/model/timing.h"

#include <limits>

#include "base/printfmt/printfmt.h"

namespace ot::model {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

TimePoint DefaultStartTime() { return timetext::Date(2024, 1, 1); }

TimingConfig DefaultTimingConfig() {
  return TimingConfig{.TurnDuration = std::chrono::hours(24), .StartTime = DefaultStartTime()};
}

Result<TimingConfig> ParseTimingConfig(std::string_view turn_duration, std::string_view start_time) {
  if (turn_duration.empty()) return Fail("timing: turn_duration is required");
  auto d = ParseDuration(turn_duration);
  if (!d) return Fail(printfmt::Errorf("timing: parsing turn_duration %q: %w", turn_duration, d.error()));
  if (d->count() <= 0) return Fail(printfmt::Errorf("timing: turn_duration must be positive, got %s", FormatDuration(*d)));
  TimePoint start = DefaultStartTime();
  if (!start_time.empty()) {
    auto parsed = ParseRFC3339(start_time);
    if (!parsed) return Fail(printfmt::Errorf("timing: parsing start_time %q: %w", start_time, parsed.error()));
    start = *parsed;
  }
  return TimingConfig{.TurnDuration = *d, .StartTime = start};
}

TurnPosition TurnForTimestamp(const TimePoint& t, const TimingConfig& timing) {
  const int64_t d = timing.TurnDuration.count();
  // A config filled by hand can hold zero, which would make the division below undefined.
  if (d <= 0) return {};
  const int64_t delta = timetext::Sub(t, timing.StartTime);
  const bool exact = delta % d == 0;
  int64_t turn = delta / d;
  // Integer division cuts toward zero, so an inexact negative result needs one step down. With 1h
  // turns, 30 minutes before the start divides to 0 and becomes -1; exactly one hour before stays
  // -1.
  if (delta < 0 && !exact) --turn;
  return {.Turn = turn, .Exact = exact};
}

TimePoint EventTimestamp(int64_t turn, const TimingConfig& timing) {
  // The product can exceed 64 bits, so it is formed in 128.
  const __int128 offset = static_cast<__int128>(turn) * timing.TurnDuration.count();
  const __int128 nanos = timing.StartTime.Nanos.count() + offset % kNanosPerSecond;
  __int128 secs = static_cast<__int128>(timing.StartTime.Seconds.time_since_epoch().count()) + offset / kNanosPerSecond;
  __int128 rem = nanos;
  // The remainder has the sign of the offset, so one borrow or carry brings a normalised start
  // back into range. Turn -1 of 1.5s from a whole second gives -1s and -500,000,000ns, which
  // becomes -2s and 500,000,000ns.
  if (rem < 0) {
    rem += kNanosPerSecond;
    --secs;
  } else if (rem >= kNanosPerSecond) {
    rem -= kNanosPerSecond;
    ++secs;
  }
  // Beyond the 64-bit seconds range the time saturates; no calendar reaches that far.
  if (secs > std::numeric_limits<int64_t>::max()) secs = std::numeric_limits<int64_t>::max();
  if (secs < std::numeric_limits<int64_t>::min()) secs = std::numeric_limits<int64_t>::min();
  return TimePoint{.Seconds = std::chrono::sys_seconds(seconds(static_cast<int64_t>(secs))),
                   .Nanos = nanoseconds(static_cast<int64_t>(rem)),
                   .Offset = timing.StartTime.Offset};
}

std::optional<std::string> FormatTimestampField(int64_t turn, const TimingConfig& timing) {
  if (turn < 0) return std::nullopt;
  return FormatRFC3339(EventTimestamp(turn, timing));
}

}  // namespace ot::model
