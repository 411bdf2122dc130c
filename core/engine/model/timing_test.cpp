/*
 * Pins the parsing of the timing texts and the mapping between turns and calendar times in both
 * directions. Most cases build a config through ParseTimingConfig and feed it to TurnForTimestamp
 * or FormatTimestampField; the last one sends a computed time back through TurnForTimestamp to
 * show that the two agree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "core/engine/model/timing.h"

namespace ot::model {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(ParseTimingConfig, ChecksInOrder) {
  struct Case {
    const char* duration;
    const char* start;
    const char* want_error;  // empty: parses
  };
  // The first row has two bad texts and expects the duration's error, which fixes the order of the
  // checks. A bare 0 parses without a unit and is refused only by the positivity check.
  const Case cases[] = {
      {"", "not a time", "timing: turn_duration is required"},
      {"1d", "", "timing: parsing turn_duration \"1d\": time: unknown unit \"d\" in duration \"1d\""},
      {"-5m", "", "timing: turn_duration must be positive, got -5m0s"},
      {"0", "", "timing: turn_duration must be positive, got 0s"},
      {"1h", "2024-13-01T00:00:00Z",
       "timing: parsing start_time \"2024-13-01T00:00:00Z\": parsing time \"2024-13-01T00:00:00Z\": month out of "
       "range"},
      {"15m", "", ""},
      {"24h", "2024-03-01T06:00:00Z", ""},
  };
  for (const Case& c : cases) {
    auto got = ParseTimingConfig(c.duration, c.start);
    if (std::string(c.want_error).empty()) {
      EXPECT_TRUE(got.has_value()) << c.duration << " " << c.start;
    } else {
      ASSERT_FALSE(got.has_value()) << c.duration;
      EXPECT_EQ(got.error().message(), c.want_error);
    }
  }
  auto parsed = ParseTimingConfig("15m", "");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->TurnDuration, 15min);
  EXPECT_EQ(parsed->StartTime, DefaultStartTime());
}

TEST(TimingConfig, DefaultIsOneDayFrom2024UTC) {
  const TimingConfig timing = DefaultTimingConfig();
  EXPECT_EQ(timing.TurnDuration.count(), 86'400'000'000'000);
  EXPECT_EQ(FormatRFC3339(timing.StartTime), "2024-01-01T00:00:00Z");
  // Turns count from 0, so turn 2 starts on the third day.
  EXPECT_EQ(FormatTimestampField(2, timing), std::optional<std::string>("2024-01-03T00:00:00Z"));
}

TEST(TurnForTimestamp, RoundsTowardMinusInfinity) {
  auto timing = ParseTimingConfig("1h", "2024-01-01T00:00:00Z");
  ASSERT_TRUE(timing.has_value());
  struct Case {
    const char* at;
    TurnPosition want;
  };
  // One nanosecond before the start of turn -1 already belongs to turn -2. In the last row the
  // distance is capped at 9,223,372,036,854,775,807ns, and dividing by 3,600,000,000,000 gives
  // 2562047.
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", {0, true}},        {"2024-01-01T01:30:00Z", {1, false}},
      {"2024-01-01T02:00:00Z", {2, true}},        {"2023-12-31T23:30:00Z", {-1, false}},
      {"2023-12-31T23:00:00Z", {-1, true}},       {"2023-12-31T22:59:59.999999999Z", {-2, false}},
      {"2024-01-01T03:00:00+01:00", {2, true}},    // 02:00 UTC
      {"9999-12-31T23:59:59Z", {2562047, false}},  // the difference saturates
  };
  for (const Case& c : cases) {
    auto at = ParseRFC3339(c.at);
    ASSERT_TRUE(at.has_value()) << c.at;
    EXPECT_EQ(TurnForTimestamp(*at, *timing), c.want) << c.at;
  }
  TimingConfig zero = *timing;
  zero.TurnDuration = 0ns;
  // Even the start itself is not exact when the duration is zero: the guard answers before
  // anything is compared.
  EXPECT_EQ(TurnForTimestamp(timing->StartTime, zero), (TurnPosition{0, false}));
}

TEST(FormatTimestampField, PrintsTheTurnsStartInWholeSeconds) {
  auto hourly = ParseTimingConfig("1h", "2024-01-01T00:00:00Z");
  auto offset = ParseTimingConfig("90m", "2024-03-01T06:00:00.5+05:30");
  ASSERT_TRUE(hourly.has_value());
  ASSERT_TRUE(offset.has_value());
  struct Case {
    const TimingConfig* timing;
    int64_t turn;
    std::optional<std::string> want;
  };
  // 2024 has 366 days, so that many times 24 hourly turns reach the next new year. Twelve turns of
  // 90 minutes are 18 hours, from 06:00 to midnight in the start's own offset.
  const Case cases[] = {
      {&*hourly, 3, "2024-01-01T03:00:00Z"},        {&*hourly, 0, "2024-01-01T00:00:00Z"},
      {&*hourly, 24 * 366, "2025-01-01T00:00:00Z"}, {&*hourly, -1, std::nullopt},
      {&*offset, 1, "2024-03-01T07:30:00+05:30"},   {&*offset, 12, "2024-03-02T00:00:00+05:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimestampField(c.turn, *c.timing), c.want) << c.turn;
  const TimePoint at = EventTimestamp(1, *offset);
  // The half second is dropped only from the printed field, not from the time.
  EXPECT_EQ(FormatRFC3339Nano(at), "2024-03-01T07:30:00.5+05:30");
  // The round trip needs the unrounded time: 07:30:00 without its fraction lies half a second
  // short of turn 1 and would fall in turn 0.
  EXPECT_EQ(TurnForTimestamp(at, *offset), (TurnPosition{1, true}));
}

}  // namespace
}  // namespace ot::model
