/*
 * Tests the analytics view on one small hand-made document, with and without a fake query, and
 * then on a document built from a compiled scenario. Orders supplies the datasets and metrics, and
 * Answer picks its reply by searching the SQL for pieces of their expressions, so the two must be
 * changed together. The tests also read metrics and records by position, which makes the order
 * inside Orders part of the fixture.
 */
#include "core/osi/analytics.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/golden.h"
#include "base/testing/status_matchers.h"
#include "core/engine/model/outcome.h"
#include "core/osi/generate.h"
#include "core/osi/osi_testing.h"

namespace ot::osi {
namespace {

using testing::Must;

// The three fields cover the three cases of the dataset records: ID has no Dimension and is left
// out, opened_at is a time field, and current_state is a plain dimension. The other two datasets
// have no fields.
OSIDocument Orders() {
  OSISemanticModel m{.Name = "shop"};
  m.Datasets = {OSIDataset{.Name = "orders",
                           .Fields = {OSIField{.Name = "ID", .Expression = ANSIExpression("ID")},
                                      OSIField{.Name = "opened_at",
                                               .Expression = ANSIExpression("opened_at"),
                                               .Dimension = OSIDimension{.IsTime = true}},
                                      OSIField{.Name = "current_state",
                                               .Expression = ANSIExpression("current_state"),
                                               .Dimension = OSIDimension{}}}},
                OSIDataset{.Name = "snapshot_orders"}, OSIDataset{.Name = "bare"}};
  // Both relationships join the same tables, and only the number of columns differs, so the second
  // one shows that the width of the key alone keeps a join out.
  m.Relationships = {OSIRelationship{.Name = "snapshot_orders_to_orders",
                                     .From = "snapshot_orders",
                                     .To = "orders",
                                     .FromColumns = {"ID"},
                                     .ToColumns = {"ID"}},
                     OSIRelationship{.Name = "wide",
                                     .From = "snapshot_orders",
                                     .To = "orders",
                                     .FromColumns = {"turn", "ID"},
                                     .ToColumns = {"turn", "ID"}}};
  // The online test finds these by index, 0 to 3. The name "suggested" also stands in that test's
  // overlay, which gives the metric its "ai" source, and the literal 'Shiped' is expected in its
  // warning, so its spelling must stay.
  m.Metrics = {
      OSIMetric{
          .Name = "orders_count", .Expression = ANSIExpression("COUNT(orders.ID)"), .Description = "Number of orders."},
      OSIMetric{.Name = "empty", .Expression = ANSIExpression("0")},
      OSIMetric{.Name = "broken", .Expression = ANSIExpression("SUM(orders.nope)")},
      OSIMetric{.Name = "suggested", .Expression = ANSIExpression("COUNT(*) FILTER (WHERE x = 'Shiped')")}};
  return OSIDocument{.Version = "0.1.1", .SemanticModel = {m}};
}

// Answers every metric by its text: the count passes with 3, zero warns, the missing column fails.
Result<model::DatasetRows> Answer(const Context&, int64_t, const std::string& sql, const std::vector<std::any>&) {
  // Only the metric over orders.nope gets an error, which has to surface as that metric's warning
  // without failing the whole view.
  if (sql.find("nope") != std::string::npos)
    return Fail(ot::Error::Typed(model::StatementError{"Binder Error: column nope"}));
  if (sql.find("COUNT(orders.ID)") != std::string::npos) return model::DatasetRows{.Rows = {{false, int64_t{3}}}};
  // A value other than zero lets the suggested metric pass, so the test can show a warning beside
  // a passing outcome.
  if (sql.find("FILTER") != std::string::npos) return model::DatasetRows{.Rows = {{false, 2.0}}};
  // Reached by the metric whose expression is 0, as no search above matches it. The online test
  // expects this zero to be reported as "warn".
  return model::DatasetRows{.Rows = {{false, 0.0}}};
}

TEST(DeriveAnalytics, GoldenRecords) {
  model::Config cfg;
  cfg.Name = "shop";
  const std::optional<OSIOverlay> overlay = OSIOverlay{.AIGenerated = {"suggested"}};
  // The null query selects the branch that lists metrics untried, so Answer plays no part in this
  // half.
  Analytics offline = Must(DeriveAnalytics(cfg, Orders(), overlay, nullptr));
  EXPECT_FALSE(offline.DatasetAvailable);
  for (const AnalyticsMetric& m : offline.Metrics) {
    EXPECT_TRUE(m.Outcome.empty());
    EXPECT_FALSE(m.Value.has_value());
  }
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/golden/analytics_offline.json", AnalyticsJSON(offline));

  Analytics online = Must(DeriveAnalytics(cfg, Orders(), overlay, Answer));
  EXPECT_TRUE(online.DatasetAvailable);
  // ASSERT rather than EXPECT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(online.Metrics.size(), 4u);
  EXPECT_EQ(online.Metrics[1].Outcome, "warn");
  // Comparing the optional with 0.0 fails for an absent value too, so this also shows that a zero
  // result is kept.
  EXPECT_EQ(online.Metrics[1].Value, 0.0);
  EXPECT_EQ(online.Metrics[2].Outcome, "fail");
  EXPECT_FALSE(online.Metrics[2].Value.has_value());
  EXPECT_EQ(online.Metrics[2].Warning, "Binder Error: column nope");
  EXPECT_EQ(online.Metrics[3].Source, "ai");
  EXPECT_EQ(online.Metrics[3].Outcome, "pass");
  EXPECT_NE(online.Metrics[3].Warning.find("'Shiped'"), std::string::npos);
  // DeriveAnalytics does not fill this member, so it is set by hand to bring the overlay_error key
  // into the golden text.
  online.OverlayError = "parsing OSI overlay osi.yaml: bad";
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/golden/analytics_online.json",
                            AnalyticsJSON(online, true));
}

TEST(DeriveAnalytics, ChecksThatCannotRunFailTheView) {
  model::Config cfg;
  // Every statement fails here, unlike in Answer, so no metric can be checked and the whole
  // derivation must return an error.
  model::DatasetQuery closed = [](const Context&, int64_t, const std::string&,
                                  const std::vector<std::any>&) -> Result<model::DatasetRows> {
    return Fail("dataset closed");
  };
  EXPECT_THAT(DeriveAnalytics(cfg, Orders(), std::nullopt, closed),
              ot::testing::StatusIs("OSI analytics: opening metric dataset: dataset closed"));
  Analytics empty = Must(DeriveAnalytics(cfg, OSIDocument{.Version = "0.1.1"}, std::nullopt, nullptr));
  // The two positions agree when the first "datasets" key is the one followed by null, the form
  // for a document without a semantic model.
  EXPECT_EQ(AnalyticsJSON(empty).find("\"datasets\":null"), AnalyticsJSON(empty).find("\"datasets\""));
}

TEST(DeriveAnalytics, DatasetRecords) {
  // The records follow the order of the document's datasets: 0 is orders, 1 is snapshot_orders and
  // 2 is bare.
  std::vector<AnalyticsDataset> records = *DeriveAnalyticsDatasets(Orders(), "dataset");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].From, "dataset.orders");
  ASSERT_EQ(records[0].TimeFields.size(), 1u);
  EXPECT_EQ(records[0].TimeFields[0].Expr, "orders.opened_at");
  ASSERT_EQ(records[1].Relationships.size(), 1u);  // the two-column relationship is left out
  EXPECT_EQ(records[1].Relationships[0].FromExpr, "snapshot_orders.ID");
  EXPECT_EQ(records[1].Relationships[0].ToExpr, "orders.ID");
  EXPECT_FALSE(DeriveAnalyticsDatasets(OSIDocument{}, "dataset").has_value());

  // On a grid the reserved row is quoted; layers and occupants are measures and not listed.
  auto cfg = testing::CompileText(R"(type: ostrel_scenario
name: Plot
environment:
  type: grid2d
  size: [2, 2]
  layers:
    heat: {type: float, init: 0}
state_machines:
  Bee:
    spawn: {seed: 1}
    init_state: Flying
    fields:
      locations: [{name: at, tracked: true}]
    states:
      Flying: {}
)");
  ASSERT_NE(cfg, nullptr);
  Tables snapshots;
  snapshots.Snapshots.Environment = true;
  const OSIDocument grid = Must(BuildOSIModel(*cfg, {.DatabaseName = "dataset", .Tables = snapshots}));
  std::vector<AnalyticsDataset> cells = *DeriveAnalyticsDatasets(grid, "dataset");
  const AnalyticsDataset* env = nullptr;
  const AnalyticsDataset* snap = nullptr;
  // Searching by name keeps the test independent of the order in which BuildOSIModel lists its
  // datasets.
  for (const AnalyticsDataset& d : cells) {
    if (d.Name == "environment") env = &d;
    if (d.Name == "snapshot_environment") snap = &d;
  }
  ASSERT_NE(env, nullptr);
  ASSERT_NE(snap, nullptr);
  ASSERT_EQ(env->DimensionFields.size(), 2u);
  // The quotes come from the generated field expression, as DeriveAnalyticsDatasets only puts the
  // table name in front; col needs none.
  EXPECT_EQ(env->DimensionFields[0].Expr, "environment.\"row\"");
  EXPECT_EQ(env->DimensionFields[1].Expr, "environment.col");
  EXPECT_TRUE(snap->Relationships.empty());  // its key spans three columns
}

}  // namespace
}  // namespace ot::osi
