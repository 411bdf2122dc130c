/*
 * Checks the exact SQL text produced for names and for literals.
 */
#include "core/sqlname/sqlname.h"

#include <gtest/gtest.h>

namespace ot::sqlname {
namespace {

// Covers a leading digit, a blank, a non-ASCII letter, inner quotes, the empty name and reserved
// words in mixed case.
TEST(QuoteColumn, QuotesWhatIsNotAPlainUnreservedIdentifier) {
  struct Case {
    std::string_view name, want;
  };
  const Case cases[] = {
      {"turn", "turn"},
      {"_a1", "_a1"},
      {"order", "\"order\""},
      {"Order", "\"Order\""},
      {"CURRENT_TIMESTAMP", "\"CURRENT_TIMESTAMP\""},
      {"with", "\"with\""},
      {"a b", "\"a b\""},
      {"2x", "\"2x\""},
      {"é", "\"é\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteColumn(c.name), c.want) << c.name;
}

// A double quote inside a literal must stay single.
TEST(SQLString, DoublesSingleQuotes) {
  EXPECT_EQ(SQLString("/data/bob's run.duckdb"), "'/data/bob''s run.duckdb'");
  EXPECT_EQ(SQLString(""), "''");
  EXPECT_EQ(SQLString("a\"b"), "'a\"b'");
}

}  // namespace
}  // namespace ot::sqlname
