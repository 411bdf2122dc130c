// The planning of table exports: row order by columns, ORDER BY quoting, table selection, the
// JSON select list and format parsing.
#include <gtest/gtest.h>

#include "core/dataset/export.h"
#include "core/dataset/export_plan.h"

namespace ot::dataset {
namespace {

using Names = std::vector<std::string>;

// The cases pin both the rule that wins and the order of its result; the columns are often listed
// in another order than the expected keys, so a result that merely followed column order would
// fail.
TEST(ExportPlan, OrderFollowsTheFirstRuleTheColumnsMeet) {
  struct Case {
    const char* what;
    RelationColumns relation;
    Names order;
  };
  // Each relation is given as columns, VARIANT columns and the table flag. The two snapshot views
  // differ from the snapshot table in that flag: without rowid they skip the entity rule and
  // either reach the node rule or end with no order.
  const Case cases[] = {
      {"ID with turn", {{"v", "ID", "turn"}, {}, true}, {"turn", "ID"}},
      {"ID alone", {{"ID", "partition", "seq"}, {}, true}, {"ID"}},
      {"id in lower case is no ID", {{"id", "v"}, {}, true}, {}},
      {"log", {{"turn", "partition", "seq", "x"}, {}, true}, {"turn", "partition", "seq"}},
      {"snapshot table",
       {{"turn", "partition", "entity_type", "instance_id", "v"}, {}, true},
       {"turn", "partition", "entity_type", "instance_id", "rowid"}},
      {"snapshot view falls through",
       {{"turn", "partition", "entity_type", "instance_id", "node"}, {}, false},
       {"turn", "node"}},
      {"snapshot view with nothing else", {{"turn", "partition", "entity_type", "instance_id"}, {}, false}, {}},
      {"grid with turn", {{"col", "row", "turn"}, {}, true}, {"turn", "row", "col"}},
      {"grid", {{"row", "col", "v"}, {}, false}, {"row", "col"}},
      {"node", {{"node", "v"}, {}, true}, {"node"}},
      {"edges", {{"to", "from", "turn"}, {}, true}, {"from", "to"}},
      {"nothing", {{"turn", "v"}, {}, true}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportOrder(c.relation), c.order) << c.what;
}

TEST(ExportPlan, OrderByQuotesEveryColumnButRowid) {
  EXPECT_EQ(OrderBy({}), "");
  EXPECT_EQ(OrderBy({"from", "to"}), R"( ORDER BY "from", "to")");
  // These names need no quotes, so QuoteColumn leaves them bare, while the keywords from and to
  // above get them.
  EXPECT_EQ(OrderBy({"turn", "instance_id", "rowid"}), " ORDER BY turn, instance_id, rowid");
}

// Names match exactly, so Edges is refused although edges exists, and one bad name fails the whole
// selection even though cow is valid.
TEST(ExportPlan, SelectTablesChecksDeduplicatesAndSorts) {
  const Names all = {"cow", "edges", "event_log"};
  EXPECT_EQ(*SelectTables(all, {}), all);
  EXPECT_EQ(*SelectTables(all, {"event_log", "cow", "event_log"}), (Names{"cow", "event_log"}));
  auto missing = SelectTables(all, {"cow", "Edges"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), R"(the dataset has no table "Edges"; its tables are cow, edges, event_log)");
}

TEST(ExportPlan, AsJSONCastsVariantColumnsUnderTheirNames) {
  EXPECT_EQ(AsJSON({}), "*");
  // The reserved word order must be quoted in all three places, including the alias, or the select
  // list would not parse.
  EXPECT_EQ(AsJSON({"value", "order"}),
            R"(* REPLACE (CASE WHEN value IS NULL THEN NULL ELSE CAST(value AS JSON) END AS value, )"
            R"(CASE WHEN "order" IS NULL THEN NULL ELSE CAST("order" AS JSON) END AS "order"))");
}

TEST(ExportFormatParse, TrimsAndLowersOrNamesTheText) {
  EXPECT_EQ(*ParseExportFormat(" CSV "), "csv");
  EXPECT_EQ(*ParseExportFormat("Parquet"), "parquet");
  EXPECT_EQ(*ParseExportFormat("jsonl\n"), "jsonl");
  for (const char* bad : {"json", "", " xml "}) {
    auto parsed = ParseExportFormat(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    // The message quotes the text before trimming, so " xml " keeps its spaces.
    EXPECT_EQ(parsed.error().message(), "unknown format \"" + std::string(bad) + "\": want csv, parquet or jsonl");
  }
}

}  // namespace
}  // namespace ot::dataset
