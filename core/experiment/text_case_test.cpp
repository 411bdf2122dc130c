#include "core/experiment/text_case.h"

#include <gtest/gtest.h>

#include "core/duckdb/db.h"

namespace ot::experiment {
namespace {

// The store path folds labels with lowerText and the SQL path with DuckDB's lower: both must
// give the same text, or a filter matches on one path and not on the other.
TEST(LowerText, FoldsAsTheDatasetsLowerDoes) {
  auto db = duckdb::Open(Context::Background(), "", /*read_only=*/false);
  ASSERT_TRUE(db.ok()) << db.error().message();
  const char* texts[] = {
      "",
      "Gold Bar",
      "CAFÉ ÀÉÎÕÜ Ç Ñ",
      "ΣΑΣ ΆΈΉ",         // Greek, final sigma included
      "ПРИВЕТ ЁЖ",       // Cyrillic
      "ԱԲԳ",             // Armenian
      "ＡＢＣ",          // full-width Latin
      "ẞ Ω K Å",         // capital sharp s, ohm, kelvin and angstrom signs
      "ǅǈǋ",             // title-case digraphs
      "İSTANBUL",        // dotted capital I
      "ĀĂĄ ŁŃ ŐŰ",       // Latin Extended-A
      "ⒶⒷ",              // circled letters
      "𐐀𐐁 𞤀",   // Deseret, Adlam (outside the BMP)
      "straße 123 _-.",  // nothing to change
      "日本語 😀",        // no case at all
  };
  for (const char* text : texts) {
    auto rows = db->Query(Context::Background(), duckdb::QueryMode::kAsWritten, "SELECT lower(?)",
                          std::vector<duckdb::Value>{duckdb::Value(std::string(text))});
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    const auto* want = std::get_if<std::string>(&rows->rows.at(0).at(0).data);
    ASSERT_NE(want, nullptr) << text;
    EXPECT_EQ(lowerText(text), *want) << text;
  }
  // A byte that starts no sequence stays as it is.
  EXPECT_EQ(lowerText("A\xff"
                      "B"),
            "a\xff"
            "b");
}

}  // namespace
}  // namespace ot::experiment
