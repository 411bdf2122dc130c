// Text forms of parameters and of values read back.
#include "data/pg/backend/value.h"

#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::backend {
namespace {

using namespace std::chrono;

TEST(Value, TimestampsReadInUtcToTheMicrosecond) {
  const Micros base = Micros(sys_days(year(2026) / 12 / 29)) + hours(3) + minutes(11) + seconds(7);
  struct Case {
    std::string text;
    Micros want;
  };
  // The offset cases land on the same second as base: 05:41:07.25 less 2:30 is 03:11:07.25, and
  // 22:11:07 plus 5:00 crosses midnight into the 29th. The last case has a seventh digit, which is
  // dropped.
  const Case cases[] = {
      {"2026-12-29 03:11:07+00", base},
      {"2026-12-29 03:11:07.5+00", base + microseconds(500000)},
      {"2026-12-29 03:11:07.000001+00", base + microseconds(1)},
      {"2026-12-29 05:41:07.25+02:30", base + microseconds(250000)},
      {"2026-12-28 22:11:07-05", base},
      {"2026-12-29 03:11:07.1234567+00", base + microseconds(123456)},
  };
  for (const Case& c : cases) {
    auto got = ParseTimestamp(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Each text fails at a different check: no digits, too short, month 13, no offset, and a T where
  // the space belongs.
  for (std::string bad : {"", "2026-12-29", "2026-13-01 00:00:00+00", "2026-12-29 03:11:07", "2026-12-29T03:11:07Z"}) {
    EXPECT_FALSE(ParseTimestamp(bad).ok()) << bad;
  }
  EXPECT_EQ(FormatTimestamp(base + microseconds(42)), "2026-12-29 03:11:07.000042+00");
  // Writing and reading back loses nothing at microsecond precision.
  EXPECT_EQ(*ParseTimestamp(FormatTimestamp(base + microseconds(987654))), base + microseconds(987654));
}

TEST(Value, StoredTimesBeyondNanosecondsReadAsTheZeroTime) {
  using Nanos = sys_time<nanoseconds>;
  const Micros base = Micros(sys_days(year(2026) / 12 / 29)) + microseconds(42);
  EXPECT_EQ(ToNanos(base), Nanos(base.time_since_epoch()));
  // The columns' default, 0001-01-01, and the far future would overflow nanoseconds.
  for (std::string text : {"0001-01-01 00:00:00+00", "1600-06-01 00:00:00+00", "2300-01-01 00:00:00+00"}) {
    auto stored = ParseTimestamp(text);
    ASSERT_TRUE(stored.ok()) << text;
    EXPECT_EQ(ToNanos(*stored), Nanos{}) << text;
  }
  // 1700 is 270 years before 1970, inside the roughly 292 years that 64-bit nanoseconds reach, so
  // it is kept.
  EXPECT_EQ(ToNanos(Micros(sys_days(year(1700) / 1 / 1))), Nanos(sys_days(year(1700) / 1 / 1)));
}

TEST(Value, ParametersAndColumns) {
  EXPECT_FALSE(Null().text().has_value());
  EXPECT_EQ(*Param(true).text(), "true");
  EXPECT_EQ(*Param(-7).text(), "-7");
  // An empty optional becomes NULL, not an empty string.
  EXPECT_FALSE(Param(std::optional<std::string>()).text().has_value());
  const unsigned char bytes[] = {0x00, 0xab, 0x10};
  EXPECT_EQ(*Bytes(bytes).text(), "\\x00ab10");

  Row row({std::string("42"), std::nullopt, std::string("t"), std::string("\\x00ab10"), std::string("4x")});
  EXPECT_EQ(*row.Int64(0), 42);
  EXPECT_TRUE(row.IsNull(1));
  // NULL fails here rather than reading as 0.
  EXPECT_FALSE(row.Int64(1).ok());
  EXPECT_EQ(*row.Bool(2), true);
  // The explicit length is needed because the first byte is zero and would end a C string.
  EXPECT_EQ(*row.Bytes(3), std::string("\x00\xab\x10", 3));
  EXPECT_FALSE(row.Int64(4).ok());
}

}  // namespace
}  // namespace ot::backend
