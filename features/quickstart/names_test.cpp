/*
 * Checks the name helpers and the numeric helpers with tables of inputs and exact results. The
 * cases lean towards the edges: text without usable characters, cuts inside a character, and
 * numbers that are not finite or do not fit an integer.
 */
#include "features/quickstart/names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "features/quickstart/numbers.h"
#include "features/quickstart/tables.h"

namespace ot::quickstart {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(Identifiers, CleanAnyTextIntoANameOrAKey) {
  struct Case {
    std::string in, name, lower;
  };
  // Both bytes of "é" act as separators, so "Café Order" splits into "Caf" and "Order". Without
  // any token, IdentName returns the fallback, while IdentLower returns an empty string.
  const Case cases[] = {
      {"coffee shop", "CoffeeShop", "coffee_shop"},
      {"order-line item", "OrderLineItem", "order_line_item"},
      {"3d printer", "X3dPrinter", "x_3d_printer"},
      {"In Service", "InService", "in_service"},
      {"2nd shift", "X2ndShift", "x_2nd_shift"},
      {"Café Order", "CafOrder", "caf_order"},
      {"ORDER", "ORDER", "order"},
      {"!!!", "fallback", ""},
      {"", "fallback", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdentName(c.in, "fallback"), c.name) << c.in;
    EXPECT_EQ(IdentLower(c.in), c.lower) << c.in;
  }
}

TEST(Choices, MatchTrimmedWithoutCaseAndTextsAreCutAtCharacters) {
  EXPECT_EQ(Pick(" retail ", kFamilyOptions, "Operations"), "Retail");
  EXPECT_EQ(Pick("GAME theory", kFamilyOptions, "Operations"), "Game Theory");
  EXPECT_EQ(Pick("Retai", kFamilyOptions, "Operations"), "Operations");
  EXPECT_EQ(Truncate("  a\nb  ", 10), "a b");
  EXPECT_EQ(Truncate("abcdef", 6), "abcdef");
  // The first four bytes are "abc " with its space, which the second trim removes before the
  // ellipsis is added.
  EXPECT_EQ(Truncate("abc defg", 4), "abc\u2026");
  EXPECT_EQ(Truncate("ab\u00e9\u00e9", 3), "ab\u2026");  // "é" would be split at byte 3
  EXPECT_EQ(FirstNonEmpty(" \t", "b"), "b");
  EXPECT_EQ(FirstNonEmpty(" a ", "b"), " a ");
  EXPECT_THAT(DedupeStrings({" b", "a", "", "b ", "  ", "a"}), ElementsAre("b", "a"));
  // The length is passed because the text contains a NUL, at which a plain conversion from the
  // literal would stop.
  EXPECT_EQ(CleanText(std::string("a\0b\x01\tc\n\r\x7f", 9)), "ab\tc\n\x7f");
  EXPECT_EQ(CleanText("x\xffy"), "x\uFFFDy");
}

TEST(Numbers, RoundNormaliseAndConvertWithoutUndefinedCasts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Round4(0.12345), 0.1235);
  EXPECT_EQ(Round4(1.0 / 3), 0.3333);
  EXPECT_EQ(Round4(nan), 0);
  // The scaled value is held at the largest 64-bit integer before it is divided by 10000 again.
  EXPECT_EQ(Round4(1e300), static_cast<double>(std::numeric_limits<int64_t>::max()) / 10000);

  // The first argument is the weight of staying and comes first in the result: 1 / (1 + 0 + 2)
  // gives 0.3333.
  EXPECT_THAT(NormalizeRow(1, {0, 2}), ElementsAre(0.3333, 0, 0.6667));
  // When all weights are zero, the events share the row equally and staying gets nothing; with no
  // events at all, staying gets 1.
  EXPECT_THAT(NormalizeRow(0, {0, 0}), ElementsAre(0, 0.5, 0.5));
  EXPECT_THAT(NormalizeRow(-3, {-1, 1}), ElementsAre(0, 0, 1));
  // NaN and infinity count as zero, as negative weights do in the case above.
  EXPECT_THAT(NormalizeRow(nan, {inf, 1}), ElementsAre(0, 0, 1));
  // The plain sum of these two weights would overflow to infinity, yet each must come out as one
  // half.
  EXPECT_THAT(NormalizeRow(1e308, {1e308}), ElementsAre(0.5, 0.5));
  EXPECT_THAT(NormalizeRow(0, {}), ElementsAre(1));

  EXPECT_THAT(NormalizeDist({{"A", 1}, {"B", 3}}), ElementsAre(Pair("A", 0.25), Pair("B", 0.75)));
  // A single zero weight or blank name empties the whole distribution instead of dropping just
  // that entry.
  EXPECT_TRUE(NormalizeDist({{"A", 2}, {"B", 0}}).empty());
  EXPECT_TRUE(NormalizeDist({{"A", 1}, {" ", 1}}).empty());
  EXPECT_THAT(NormalizeDist({{"A", 1e308}, {"B", 1e308}}), ElementsAre(Pair("A", 0.5), Pair("B", 0.5)));

  struct Case {
    canonjson::Value in;
    int64_t i;
    double f;
    std::string s;
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // Integers truncate towards zero, so -2.9 gives -2, and values out of range stop at the nearest
  // limit. Strings are read as numbers, but ToStr returns them unchanged. "1e400" does not fit a
  // double and counts as 0. A boolean converts to an integer but gives 0 as a float.
  const Case cases[] = {
      {{}, 0, 0, ""},
      {int64_t{7}, 7, 7, "7"},
      {-2.9, -2, -2.9, "-2.9"},
      {true, 1, 0, "true"},
      {" 12.9 ", 12, 12.9, " 12.9 "},
      {"+5", 5, 5, "+5"},
      {"+-5", 0, 0, "+-5"},
      {"abc", 0, 0, "abc"},
      {1e300, max, 1e300, "1" + std::string(300, '0')},
      {"-1e300", min, -1e300, "-1e300"},
      {"1e400", 0, 0, "1e400"},
      {"inf", 0, 0, "inf"},
      {nan, 0, 0, "0"},
      {0.1, 0, 0.1, "0.1"},
      {-0.000125, 0, -0.000125, "-0.000125"},
      {1.5e21, max, 1.5e21, "1500000000000000000000"},
      {123.456, 123, 123.456, "123.456"},
      {canonjson::Value::Array{1, "x"}, 0, 0, "[1,\"x\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToInt(c.in), c.i) << c.s;
    EXPECT_EQ(ToFloat(c.in), c.f) << c.s;
    EXPECT_EQ(ToStr(c.in), c.s);
  }
}

}  // namespace
}  // namespace ot::quickstart
