// Names quoted by sqlname are usable in DuckDB whatever they are: every keyword the engine
// reserves comes back quoted, so a column of that name can be created and ordered by.
#include <gtest/gtest.h>

#include "core/duckdb/db.h"
#include "core/sqlname/sqlname.h"

namespace ot::duckdb {
namespace {

TEST(Quoting, EveryKeywordDuckDBReservesWorksAsAColumnName) {
  auto db = Open(Context::Background(), "", false);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  auto keywords =
      db->Query(Context::Background(), QueryMode::kAsWritten,
                "SELECT keyword_name FROM duckdb_keywords() WHERE keyword_category = 'reserved' ORDER BY 1");
  ASSERT_TRUE(keywords.has_value()) << keywords.error().message();
  ASSERT_FALSE(keywords->rows.empty());
  for (const auto& row : keywords->rows) {
    const std::string& word = std::get<std::string>(row[0].data);
    std::string q = sqlname::QuoteColumn(word);
    EXPECT_EQ(q, "\"" + word + "\"") << word;
    auto used = db->Query(Context::Background(), QueryMode::kAsWritten,
                          "SELECT " + q + ", a FROM (SELECT 1 AS " + q + ", 2 AS a) ORDER BY a, " + q);
    EXPECT_TRUE(used.has_value()) << word << ": " << (used ? "" : used.error().message());
  }
}

}  // namespace
}  // namespace ot::duckdb
