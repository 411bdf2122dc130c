/*
 * Checks accepted texts, malformed ones and the values just past both 64-bit limits, with a helper
 * that reduces a result to its error code.
 */
#include "base/text/number.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ot::text {
namespace {

// A parsed value gives the zero errc, so a text accepted by mistake differs from each expected
// error.
std::errc ErrorOf(std::string_view text) {
  const auto got = ParseInt64(text);
  return got ? std::errc{} : got.error();
}

TEST(ParseInt64, AcceptsOneSignAndDigitsOnly) {
  EXPECT_EQ(ParseInt64("0"), 0);
  EXPECT_EQ(ParseInt64("-42"), -42);
  EXPECT_EQ(ParseInt64("+7"), 7);
  EXPECT_EQ(ParseInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseInt64("-9223372036854775808"), INT64_MIN);
  for (const std::string bad : {"", "+", "-", "+-5", "-+5", "--5", "++5", " 5", "5 ", "1.5", "0x10", "1e3", "5a"}) {
    EXPECT_EQ(ErrorOf(bad), std::errc::invalid_argument) << bad;
  }
  EXPECT_EQ(ErrorOf("9223372036854775808"), std::errc::result_out_of_range);
  EXPECT_EQ(ErrorOf("-9223372036854775809"), std::errc::result_out_of_range);
}

}  // namespace
}  // namespace ot::text
