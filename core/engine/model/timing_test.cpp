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

TEST(ParseDuration, ReadsSignedSequencesOfNumbersWithUnits) {
  struct Case {
    const char* text;
    nanoseconds want;
  };
  const Case cases[] = {
      {"0", 0ns},         {"-0", 0ns},         {"+0", 0ns},           {"15m", 15min},
      {"24h", 24h},       {"1h30m", 90min},    {"1.5h", 90min},       {"90s", 90s},
      {"-5m", -5min},     {"+2s", 2s},         {"1ms", 1ms},          {"3us", 3us},
      {"3\u00b5s", 3us},  {"3\u03bcs", 3us},   {"7ns", 7ns},          {".5s", 500ms},
      {"1.s", 1s},        {"0s", 0ns},         {"1h1h", 2h},          {"1.0000000001s", 1s},
      {"2562047h47m16.854775807s", nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-2562047h47m16.854775808s", nanoseconds(std::numeric_limits<int64_t>::min())},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDuration, RejectsWithTheReason) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"15", "time: missing unit in duration \"15\""},
      {"h", "time: invalid duration \"h\""},
      {".h", "time: invalid duration \".h\""},
      {"1h 30m", "time: unknown unit \"h \" in duration \"1h 30m\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      {"1\u00e9", "time: unknown unit \"\\xc3\\xa9\" in duration \"1\\xc3\\xa9\""},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(FormatDuration, PrintsTheCanonicalForm) {
  struct Case {
    nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {0ns, "0s"},          {1ns, "1ns"},           {1100ns, "1.1\u00b5s"}, {2200us, "2.2ms"},
      {1s, "1s"},           {1500ms, "1.5s"},       {90s, "1m30s"},         {15min, "15m0s"},
      {24h, "24h0m0s"},     {-5min, "-5m0s"},       {-1h, "-1h0m0s"},       {3601s + 1ns, "1h0m1.000000001s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(ParseRFC3339, ReadsTimesAndKeepsTheOffset) {
  struct Case {
    const char* text;
    const char* whole;  // FormatRFC3339
    const char* nano;   // FormatRFC3339Nano
    int64_t unix_seconds;
  };
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", 1704067200},
      {"2024-03-01T06:00:00.25+05:30", "2024-03-01T06:00:00+05:30", "2024-03-01T06:00:00.25+05:30", 1709253000},
      {"2023-12-31T23:30:00-01:00", "2023-12-31T23:30:00-01:00", "2023-12-31T23:30:00-01:00", 1704069000},
      {"2024-02-29T12:00:00,5Z", "2024-02-29T12:00:00Z", "2024-02-29T12:00:00.5Z", 1709208000},
      {"2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", 1704067200},
      {"2024-01-01T00:00:00.1234567891Z", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00.123456789Z", 1704067200},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z", -1},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", -62135596800},
      {"2024-01-01T7:05:00Z", "2024-01-01T07:05:00Z", "2024-01-01T07:05:00Z", 1704092700},
  };
  for (const Case& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(FormatRFC3339(*got), c.whole);
    EXPECT_EQ(FormatRFC3339Nano(*got), c.nano);
    EXPECT_EQ(got->Seconds.time_since_epoch().count(), c.unix_seconds) << c.text;
  }
}

TEST(ParseRFC3339, RejectsWithThePartThatDoesNotRead) {
  const std::string layout = "\"2006-01-02T15:04:05Z07:00\"";
  struct Case {
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"", "parsing time \"\" as " + layout + ": cannot parse \"\" as \"2006\""},
      {"tomorrow", "parsing time \"tomorrow\" as " + layout + ": cannot parse \"tomorrow\" as \"2006\""},
      {"2024/01/01T00:00:00Z", "parsing time \"2024/01/01T00:00:00Z\" as " + layout + ": cannot parse \"/01/01T00:00:00Z\" as \"-\""},
      {"2024-01-01 00:00:00Z", "parsing time \"2024-01-01 00:00:00Z\" as " + layout + ": cannot parse \" 00:00:00Z\" as \"T\""},
      {"2024-01-01T00:00:00", "parsing time \"2024-01-01T00:00:00\" as " + layout + ": cannot parse \"\" as \"Z07:00\""},
      {"2024-01-01T00:00:00z", "parsing time \"2024-01-01T00:00:00z\" as " + layout + ": cannot parse \"z\" as \"Z07:00\""},
      {"2024-1-01T00:00:00Z", "parsing time \"2024-1-01T00:00:00Z\" as " + layout + ": cannot parse \"1-01T00:00:00Z\" as \"01\""},
      {"2024-13-01T00:00:00Z", "parsing time \"2024-13-01T00:00:00Z\": month out of range"},
      {"2023-02-29T00:00:00Z", "parsing time \"2023-02-29T00:00:00Z\": day out of range"},
      {"2024-01-01T24:00:00Z", "parsing time \"2024-01-01T24:00:00Z\": hour out of range"},
      {"2024-01-01T00:60:00Z", "parsing time \"2024-01-01T00:60:00Z\": minute out of range"},
      {"2024-01-01T00:00:60Z", "parsing time \"2024-01-01T00:00:60Z\": second out of range"},
      {"2024-01-01T00:00:00Zjunk", "parsing time \"2024-01-01T00:00:00Zjunk\": extra text: \"junk\""},
  };
  for (const Case& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(ParseTimingConfig, ChecksInOrder) {
  struct Case {
    const char* duration;
    const char* start;
    const char* want_error;  // empty: parses
  };
  const Case cases[] = {
      {"", "not a time", "timing: turn_duration is required"},
      {"1d", "", "timing: parsing turn_duration \"1d\": time: unknown unit \"d\" in duration \"1d\""},
      {"-5m", "", "timing: turn_duration must be positive, got -5m0s"},
      {"0", "", "timing: turn_duration must be positive, got 0s"},
      {"1h", "2024-13-01T00:00:00Z",
       "timing: parsing start_time \"2024-13-01T00:00:00Z\": parsing time \"2024-13-01T00:00:00Z\": month out of range"},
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
  EXPECT_EQ(FormatTimestampField(2, timing), std::optional<std::string>("2024-01-03T00:00:00Z"));
}

TEST(TurnForTimestamp, RoundsTowardMinusInfinity) {
  auto timing = ParseTimingConfig("1h", "2024-01-01T00:00:00Z");
  ASSERT_TRUE(timing.has_value());
  struct Case {
    const char* at;
    TurnPosition want;
  };
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", {0, true}},
      {"2024-01-01T01:30:00Z", {1, false}},
      {"2024-01-01T02:00:00Z", {2, true}},
      {"2023-12-31T23:30:00Z", {-1, false}},
      {"2023-12-31T23:00:00Z", {-1, true}},
      {"2023-12-31T22:59:59.999999999Z", {-2, false}},
      {"2024-01-01T03:00:00+01:00", {2, true}},  // 02:00 UTC
      {"9999-12-31T23:59:59Z", {2562047, false}},  // the difference saturates
  };
  for (const Case& c : cases) {
    auto at = ParseRFC3339(c.at);
    ASSERT_TRUE(at.has_value()) << c.at;
    EXPECT_EQ(TurnForTimestamp(*at, *timing), c.want) << c.at;
  }
  TimingConfig zero = *timing;
  zero.TurnDuration = 0ns;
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
  const Case cases[] = {
      {&*hourly, 3, "2024-01-01T03:00:00Z"},
      {&*hourly, 0, "2024-01-01T00:00:00Z"},
      {&*hourly, 24 * 366, "2025-01-01T00:00:00Z"},
      {&*hourly, -1, std::nullopt},
      {&*offset, 1, "2024-03-01T07:30:00+05:30"},
      {&*offset, 12, "2024-03-02T00:00:00+05:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimestampField(c.turn, *c.timing), c.want) << c.turn;
  const TimePoint at = EventTimestamp(1, *offset);
  EXPECT_EQ(FormatRFC3339Nano(at), "2024-03-01T07:30:00.5+05:30");
  EXPECT_EQ(TurnForTimestamp(at, *offset), (TurnPosition{1, true}));
}

}  // namespace
}  // namespace ot::model
