/*
 * Runs tables of texts through the duration and RFC 3339 functions and compares values, printed
 * forms and whole error messages. The rows that should parse are asserted to hold a value before
 * it is read, and the rejected ones to hold an error before its message is read. Durations are
 * parsed and printed in separate tests, while calendar times go through the parser and then both
 * printers, so a lost offset or fraction shows up there. The last test ties the parser to Date and
 * Sub around February 29.
 */
#include "base/timetext/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

namespace ot::timetext {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(ParseDuration, ReadsSignedSequencesOfNumbersWithUnits) {
  struct Case {
    const char* text;
    nanoseconds want;
  };
  // Units may repeat (1h1h is 2h), and both Unicode spellings of the micro sign read alike. Digits
  // finer than a nanosecond are dropped, so 1.0000000001s is exactly 1s. The last two rows are the
  // 64-bit limits: the negative one is a nanosecond larger in magnitude, so it cannot be read as a
  // positive count and then negated.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"15m", 15min},
      {"24h", 24h},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"90s", 90s},
      {"-5m", -5min},
      {"+2s", 2s},
      {"1ms", 1ms},
      {"3us", 3us},
      {"3\u00b5s", 3us},
      {"3\u03bcs", 3us},
      {"7ns", 7ns},
      {".5s", 500ms},
      {"1.s", 1s},
      {"0s", 0ns},
      {"1h1h", 2h},
      {"1.0000000001s", 1s},
      {"2562047h47m16.854775807s", nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-2562047h47m16.854775808s", nanoseconds(std::numeric_limits<int64_t>::min())},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    // A failed assertion leaves the whole test, so later rows are not tried; the streamed error is
    // evaluated only then, when there is one to read.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDuration, RejectsWithTheReason) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A unit runs on to the next digit or point, so "1h 30m" reports "h " with its space. The
  // 2562047h row is one nanosecond past the maximum and is refused here, though the same text with
  // a minus sign parses. Bytes outside ASCII are expected as literal \x escapes in the message.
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
  // Below one second a single unit is used with a fraction (1100ns gives 1.1µs). From one second
  // up, smaller units stay even when zero, hence 24h0m0s. The minimum has no positive 64-bit
  // counterpart, so its sign cannot simply be flipped before printing.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\u00b5s"},
      {2200us, "2.2ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {15min, "15m0s"},
      {24h, "24h0m0s"},
      {-5min, "-5m0s"},
      {-1h, "-1h0m0s"},
      {3601s + 1ns, "1h0m1.000000001s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(ParseRFC3339, ReadsTimesAndKeepsTheOffset) {
  struct Case {
    const char* text;
    const char* whole;  // FormatRFC3339
    const char* nano;   // FormatRFC3339Nano
    // The instant in UTC, with the offset taken out: 06:00 at +05:30 is 00:30Z, 1800 seconds after
    // that day's midnight.
    int64_t unix_seconds;
  };
  // A comma may start the fraction but prints as a point, a tenth fraction digit is dropped, and a
  // one-digit hour prints as two. An offset of +00:00 comes back as "Z", since only the zero is
  // kept.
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
  // Rows that do not read quote the unread rest and the layout element expected there: in
  // "2024-1-01" the year and dash are consumed, leaving "1-01T00:00:00Z" against "01". Range
  // errors and extra text leave the layout out. Second 60 is out of range, so leap seconds are
  // refused.
  const Case cases[] = {
      {"", "parsing time \"\" as " + layout + ": cannot parse \"\" as \"2006\""},
      {"tomorrow", "parsing time \"tomorrow\" as " + layout + ": cannot parse \"tomorrow\" as \"2006\""},
      {"2024/01/01T00:00:00Z",
       "parsing time \"2024/01/01T00:00:00Z\" as " + layout + ": cannot parse \"/01/01T00:00:00Z\" as \"-\""},
      {"2024-01-01 00:00:00Z",
       "parsing time \"2024-01-01 00:00:00Z\" as " + layout + ": cannot parse \" 00:00:00Z\" as \"T\""},
      {"2024-01-01T00:00:00",
       "parsing time \"2024-01-01T00:00:00\" as " + layout + ": cannot parse \"\" as \"Z07:00\""},
      {"2024-01-01T00:00:00z",
       "parsing time \"2024-01-01T00:00:00z\" as " + layout + ": cannot parse \"z\" as \"Z07:00\""},
      {"2024-1-01T00:00:00Z",
       "parsing time \"2024-1-01T00:00:00Z\" as " + layout + ": cannot parse \"1-01T00:00:00Z\" as \"01\""},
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

// February has 29 days in years divisible by 4, except centuries not divisible by 400.
TEST(ParseRFC3339, FollowsTheCenturyLeapYearRule) {
  const auto leap_century = ParseRFC3339("2000-02-29T00:00:00Z");
  ASSERT_TRUE(leap_century) << leap_century.error().message();
  // Equality covers the offset and nanoseconds too, so "Z" must give the same zero offset as Date.
  EXPECT_EQ(*leap_century, Date(2000, 2, 29));
  EXPECT_EQ(FormatRFC3339(*leap_century), "2000-02-29T00:00:00Z");
  // One day is 86,400 seconds times 1,000,000,000; had February 29 rolled over to March 1, the
  // difference would be 0.
  EXPECT_EQ(Sub(Date(2000, 3, 1), *leap_century), 86'400'000'000'000);
  for (const char* text : {"1900-02-29T00:00:00Z", "2100-02-29T00:00:00Z"}) {
    const auto common_century = ParseRFC3339(text);
    ASSERT_FALSE(common_century) << text;
    EXPECT_EQ(common_century.error().message(), "parsing time \"" + std::string(text) + "\": day out of range");
  }
}

}  // namespace
}  // namespace ot::timetext
