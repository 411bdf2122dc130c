/*
 * Checks the SKU index from three sides: lookups of present and absent texts, equality of an
 * appended index with one built from unordered pairs, and refusal of bad input.
 */
#include "core/engine/model/sku_index.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ot::model {
namespace {

using namespace std::string_literals;

TEST(SKUIndex, FindsEachSKUAndNothingElse) {
  // SKUs that are prefixes of one another, the empty text, an embedded NUL and bytes above 0x7f,
  // given out of order.
  const SKUIndex index{{"A-10", 2}, {"A-1", 0}, {"", 7}, {"A", 1}, {"a\0b"s, 4}, {"\xc3\xa9t\xc3\xa9", 5}, {"Z", 3}};
  struct Case {
    std::string sku;
    std::optional<int64_t> want;
  };
  // The absent texts probe the edges of the search: "A-" falls between "A" and "A-1", "A-100"
  // follows its own prefix "A-10", and "\xff" sorts above every stored SKU, so the search ends
  // past the last slot.
  const Case cases[] = {
      {"A-1", 0},
      {"A", 1},
      {"A-10", 2},
      {"Z", 3},
      {"a\0b"s, 4},
      {"\xc3\xa9t\xc3\xa9", 5},
      {"", 7},
      {"A-", std::nullopt},
      {"A-100", std::nullopt},
      {"a", std::nullopt},
      {"a\0"s, std::nullopt},
      {"0", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sku);
    EXPECT_EQ(index.Find(c.sku), c.want);
  }
  EXPECT_EQ(index.size(), 7u);
  EXPECT_EQ(SKUIndex{}.Find(""), std::nullopt);
}

TEST(SKUIndex, AppendedInOrderEqualsThePairsGivenInAnyOrder) {
  SKUIndex appended;
  appended.Reserve(3, 7);
  appended.Append("A-1", 0);
  appended.Append("milk", 9);
  appended.Append("tea", 3);
  EXPECT_EQ(appended, (SKUIndex{{"tea", 3}, {"A-1", 0}, {"milk", 9}}));
  // Equality covers rows as well as texts: only the row of "milk" differs here.
  EXPECT_NE(appended, (SKUIndex{{"tea", 3}, {"A-1", 0}, {"milk", 8}}));
  EXPECT_NE(appended, (SKUIndex{{"tea", 3}, {"A-1", 0}}));
  const SKUIndex copy = appended;
  EXPECT_EQ(copy.Find("milk"), 9);
}

TEST(SKUIndex, RefusesSKUsOutOfOrderRepeatedOrOutOfRange) {
  SKUIndex index;
  index.Append("b", 1);
  EXPECT_THROW(index.Append("a", 2), std::invalid_argument);
  EXPECT_THROW(index.Append("b", 2), std::invalid_argument);
  // "c" passes the order check after "b", so the row alone causes these two refusals.
  EXPECT_THROW(index.Append("c", -1), std::length_error);
  EXPECT_THROW(index.Append("c", int64_t{1} << 32), std::length_error);
  EXPECT_THROW((SKUIndex{{"x", 0}, {"x", 1}}), std::invalid_argument);
  EXPECT_EQ(index, (SKUIndex{{"b", 1}}));  // a refused append leaves the index as it was
}

}  // namespace
}  // namespace ot::model
