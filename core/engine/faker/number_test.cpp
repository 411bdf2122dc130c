/*
 * Checks RenderedNumber against two tables, one of texts it must read and one of texts it must
 * refuse. Values are compared with exact equality and refusals by their full message, so rewording
 * an error breaks these tests too.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/engine/faker/number.h"

namespace ot::faker {
namespace {

TEST(RenderedNumber, Reads) {
  const double inf = std::numeric_limits<double>::infinity();
  // "-0X1.8P1" is -(1.5 * 2) = -3, and "1e-400", too small for a double, reads as 0 instead of
  // failing.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"42", 42},       {" \t-1.5e3\n", -1500}, {"+7", 7},           {".5", 0.5},   {"5.", 5},
      {"1E-2", 0.01},   {"Inf", inf},           {"-infinity", -inf}, {"+INF", inf}, {"1e-400", 0},
      {"0x1p-2", 0.25}, {"-0X1.8P1", -3},       {"0xAp0", 10},
  };
  for (const auto& c : cases) {
    const Result<double> got = RenderedNumber(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.value) << c.text;
  }
  // NaN compares unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(*RenderedNumber("NaN")));
}

TEST(RenderedNumber, Refuses) {
  // Messages quote the trimmed text, so "  4a " is reported as "4a". "-nan" is refused because
  // "nan" is matched before a sign is stripped.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "parsing \"\": invalid syntax"},
      {"  4a ", "parsing \"4a\": invalid syntax"},
      {"+-1", "parsing \"+-1\": invalid syntax"},
      {".", "parsing \".\": invalid syntax"},
      {"e5", "parsing \"e5\": invalid syntax"},
      {"1e", "parsing \"1e\": invalid syntax"},
      {"0x10", "parsing \"0x10\": invalid syntax"},  // a hex float needs its "p" exponent
      {"0xp1", "parsing \"0xp1\": invalid syntax"},
      {"0x1p", "parsing \"0x1p\": invalid syntax"},
      {"0x1p99999", "parsing \"0x1p99999\": value out of range"},
      {"1_000", "parsing \"1_000\": invalid syntax"},
      {"nan(1)", "parsing \"nan(1)\": invalid syntax"},
      {"-nan", "parsing \"-nan\": invalid syntax"},
      {"1 2", "parsing \"1 2\": invalid syntax"},
      {"1e400", "parsing \"1e400\": value out of range"},
      {"-1e400", "parsing \"-1e400\": value out of range"},
  };
  for (const auto& c : cases) {
    const Result<double> got = RenderedNumber(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace ot::faker
