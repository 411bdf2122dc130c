/*
 * Tests how ParseValue turns one cell's text into a SeedValue, using the shop machine from
 * test_util.h. Two tables drive the integer and float fields, where an empty want marks a cell
 * that must be refused. The NaN and dimension cases stand apart because they need other checks.
 */
#include "core/engine/seedfile/seed_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/engine/issue/rule.h"
#include "core/engine/seedfile/test_util.h"

namespace ot::seedfile {
namespace {

// These indices follow the order of shop.Fields in CoffeeShop (stock, price, kind), so reordering
// that list means changing them too.
constexpr model::FieldIdx kStock = 0;
constexpr model::FieldIdx kPrice = 1;
constexpr model::FieldIdx kKind = 2;

TEST(ParseValue, ReadsNumbersStrictly) {
  const auto cfg = testing::ShopConfig();
  const model::StateMachine& shop = cfg->StateMachines[0];
  struct IntCase {
    std::string cell;
    std::optional<int64_t> want;  // none: L1208 "invalid int"
  };
  // The two 64-bit limits must parse and one past the maximum must fail, so a parser that wraps or
  // clamps is caught.
  const IntCase ints[] = {
      {"+5", 5},
      {"-5", -5},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"0x10", std::nullopt},
      {"+-5", std::nullopt},
      {"-", std::nullopt},
      {"5 ", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const IntCase& c : ints) {
    Result<model::SeedValue> got = ParseValue(*cfg, shop, kStock, c.cell);
    if (c.want.has_value()) {
      ASSERT_TRUE(got) << c.cell << ": " << got.error().message();
      EXPECT_EQ(got->Int, *c.want) << c.cell;
      continue;
    }
    ASSERT_FALSE(got) << c.cell;
    const issue::Violation* v = PayloadOf<issue::Violation>(got.error());
    ASSERT_NE(v, nullptr) << c.cell;
    EXPECT_EQ(v->Rule->Code, "L1208");
    EXPECT_EQ(got.error().message(), "invalid int " + printfmt::Quote(c.cell));
  }

  const double inf = std::numeric_limits<double>::infinity();
  struct FloatCase {
    std::string cell;
    std::optional<double> want;  // none: L1208 "invalid float"
  };
  // The "-0" row compares equal to 0 whichever sign the result has, so it does not pin the sign.
  const FloatCase floats[] = {
      {"1e3", 1000},
      {"+2.5", 2.5},
      {".5", 0.5},
      {"-0", 0},
      {"1e-400", 0},  // too small to tell from zero: read as zero
      {"Inf", inf},
      {"-infinity", -inf},
      {"1e400", std::nullopt},  // too large
      {"nan(1)", std::nullopt},
      {"0x1p3", std::nullopt},
      {" 1", std::nullopt},
      {"+-1", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const FloatCase& c : floats) {
    Result<model::SeedValue> got = ParseValue(*cfg, shop, kPrice, c.cell);
    if (c.want.has_value()) {
      ASSERT_TRUE(got) << c.cell << ": " << got.error().message();
      EXPECT_EQ(got->Float, *c.want) << c.cell;
      // Int must stay at zero, showing that a float cell fills the Float member alone.
      EXPECT_EQ(got->Int, 0) << c.cell;
      continue;
    }
    ASSERT_FALSE(got) << c.cell;
    EXPECT_EQ(got.error().message(), "invalid float " + printfmt::Quote(c.cell));
  }

  // NaN is unequal to itself, so EXPECT_EQ in the table could never pass for it.
  Result<model::SeedValue> nan = ParseValue(*cfg, shop, kPrice, "NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->Float));
}

TEST(ParseValue, ADimensionIsTheCellAsWritten) {
  const auto cfg = testing::ShopConfig();
  // The spaces and the comma must survive, since a dimension is neither trimmed nor split.
  Result<model::SeedValue> got = ParseValue(*cfg, cfg->StateMachines[0], kKind, " a, b ");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Field, kKind);
  EXPECT_EQ(got->Dimension, " a, b ");
}

}  // namespace
}  // namespace ot::seedfile
