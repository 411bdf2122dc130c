#include "base/text/fold.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ot::text {
namespace {

TEST(EqualFold, ComparesCodePointsUnderSimpleCaseFolding) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Retail", "retail", true},
      {"RETAIL", "Retail", true},
      {"Retail", "Retails", false},
      {"", "", true},
      {"", "a", false},
      {"\u212A", "k", true},           // KELVIN SIGN
      {"\u017F", "S", true},           // LONG S
      {"Caf\u00C9", "caf\u00E9", true},
      {"stra\u00DFe", "strasse", false},  // full folding would match; simple folding does not
      {"a\xff", "a\xfe", true},         // both invalid bytes read as U+FFFD
      {"a\xff", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(ToLower, LowersEachCodePointAndReplacesInvalidBytes) {
  EXPECT_EQ(ToLower("REST API"), "rest api");
  EXPECT_EQ(ToLower("\u00C9COLE \u0130"), "\u00E9cole i");  // simple mapping: one code point each
  EXPECT_EQ(ToLower("a\xff" "B"), "a\uFFFD" "b");
}

}  // namespace
}  // namespace ot::text
