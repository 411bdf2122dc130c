/*
 * Pins the text form of entity ids in both directions: what FormatID writes, what ParseID accepts,
 * and the exact message for each refused text. Formatting covers any 64-bit id, while parsing
 * refuses those below 1, so the round trip is tested on positive ids only. Error texts are
 * compared whole, so rewording a message means changing it here too.
 */
#include "core/engine/model/entity_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ot::model {
namespace {

// Eight is a minimum width that counts the sign: -5 gets seven digits after its minus, and
// 123456789 keeps all nine. The dash before the number is separate, hence the double dash for
// negative ids. INT64_MIN is included because its magnitude does not fit in an int64_t.
TEST(FormatIDTest, PadsAndDropsSpaces) {
  struct Case {
    std::string_view machine;
    EntityID id;
    std::string want;
  };
  for (const Case& c : {
           Case{"Coffee Shop", 7, "CoffeeShop-00000007"},
           Case{"Coffee Shop", 12, "CoffeeShop-00000012"},
           Case{"Coffee Shop", 123456789, "CoffeeShop-123456789"},
           Case{" A  B ", 1, "AB-00000001"},
           Case{"Shop", INT64_MAX, "Shop-9223372036854775807"},
           Case{"Shop", 0, "Shop-00000000"},
           Case{"Shop", -5, "Shop--0000005"},
           Case{"Shop", -12345678, "Shop--12345678"},
           Case{"Shop", INT64_MIN, "Shop--9223372036854775808"},
       }) {
    EXPECT_EQ(FormatID(c.machine, c.id), c.want);
  }
}

// A bare number needs no machine name and may carry a plus sign. Zero padding is optional in both
// forms.
TEST(ParseIDTest, AcceptedForms) {
  struct Case {
    std::string_view text;
    EntityID want;
  };
  for (const Case& c : {
           Case{"CoffeeShop-00000007", 7},
           Case{"7", 7},
           Case{"+7", 7},
           Case{"CoffeeShop-123456789", 123456789},
           Case{"CoffeeShop-9223372036854775807", INT64_MAX},
           Case{"9223372036854775807", INT64_MAX},
       }) {
    auto id = ParseID("Coffee Shop", c.text);
    ASSERT_TRUE(id.has_value()) << c.text << ": " << id.error().message();
    EXPECT_EQ(*id, c.want) << c.text;
  }
}

TEST(ParseIDTest, FormattedIDsReadBack) {
  // 99999999 just fills the eight digits and 100000000 is the first id to outgrow them.
  for (EntityID id : {EntityID{1}, EntityID{99999999}, EntityID{100000000}, INT64_MAX}) {
    EXPECT_EQ(ParseID("Coffee Shop", FormatID("Coffee Shop", id)).value(), id);
  }
}

// The message shows how far parsing got: no prefix found, a prefix followed by something other
// than a number, or a number below 1. Spaces are dropped from the machine name but not from the
// text, and case counts, so "Coffee Shop-00000007" and "coffeeshop-00000007" both miss the prefix.
TEST(ParseIDTest, RefusedForms) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  for (
      const Case& c : {
          // Sequences start at 1, on the plain and the prefixed path alike.
          Case{"0", R"(ID "0" is no entity's: a seq starts at 1)"},
          Case{"-5", R"(ID "-5" is no entity's: a seq starts at 1)"},
          Case{"CoffeeShop--5", R"(ID "CoffeeShop--5" is no entity's: a seq starts at 1)"},
          Case{"CoffeeShop-00000000", R"(ID "CoffeeShop-00000000" is no entity's: a seq starts at 1)"},
          Case{"CoffeeShop--9223372036854775808",
               R"(ID "CoffeeShop--9223372036854775808" is no entity's: a seq starts at 1)"},
          Case{"CoffeeShop-abc", R"(invalid ID "CoffeeShop-abc": want a whole number, got "abc")"},
          Case{"CoffeeShop-", R"(invalid ID "CoffeeShop-": want a whole number, got "")"},
          Case{"CoffeeShop- 7", R"(invalid ID "CoffeeShop- 7": want a whole number, got " 7")"},
          Case{
              "CoffeeShop-9223372036854775808",
              R"(invalid ID "CoffeeShop-9223372036854775808": want a whole number from -9223372036854775808 to 9223372036854775807, got "9223372036854775808")"},
          Case{
              "CoffeeShop-99999999999999999999",
              R"(invalid ID "CoffeeShop-99999999999999999999": want a whole number from -9223372036854775808 to 9223372036854775807, got "99999999999999999999")"},
          // A plain number that does not fit is no plain id, so the prefix is looked for.
          Case{"9223372036854775808", R"(ID "9223372036854775808" missing expected prefix "CoffeeShop-")"},
          Case{"", R"(ID "" missing expected prefix "CoffeeShop-")"},
          Case{"Coffee Shop-00000007", R"(ID "Coffee Shop-00000007" missing expected prefix "CoffeeShop-")"},
          Case{"coffeeshop-00000007", R"(ID "coffeeshop-00000007" missing expected prefix "CoffeeShop-")"},
      }) {
    auto id = ParseID("Coffee Shop", c.text);
    // The streamed *id is evaluated only when the assertion fails, which is when there is a value
    // to read.
    ASSERT_FALSE(id.has_value()) << c.text << " gave " << *id;
    EXPECT_EQ(id.error().message(), c.want);
  }
}

}  // namespace
}  // namespace ot::model
