/*
 * Exercises metric checking on two levels: against a real DuckDB file read through the confined
 * query, and against lambdas that play the dataset to force failures, odd rows or call counts.
 * DocWith turns name and expression pairs into a semantic model, ShopDataset fills the file, and
 * Confined adapts its reader to the DatasetQuery type the checks expect. Must unwraps results,
 * recording a failure and going on with a default value. The remaining tests need no dataset: they
 * cover display SQL, table detection, literal warnings and how a single probe is classified.
 */
#include "core/osi/metrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/dataset/read.h"
#include "core/duckdb/db.h"
#include "core/engine/model/outcome.h"
#include "core/osi/osi_testing.h"

namespace ot::osi {
namespace {

using ot::testing::StatusIs;
using testing::Must;

// Rows of the confined query as the metric checks read them.
std::any Convert(const duckdb::Value& v) {
  // Each value keeps its exact C++ type inside the std::any, and any_cast does no conversion, so
  // Orders can only read its count as int64_t.
  if (const auto* b = std::get_if<bool>(&v.data)) return *b;
  if (const auto* i = std::get_if<int64_t>(&v.data)) return *i;
  if (const auto* d = std::get_if<double>(&v.data)) return *d;
  if (const auto* s = std::get_if<std::string>(&v.data)) return *s;
  // NULL and any other type end up here as a std::any that does hold something, so has_value()
  // does not tell NULL apart.
  return std::monostate{};
}

model::DatasetQuery Confined(const std::string& path) {
  dataset::ConfinedQueryFn query = dataset::ConfinedQuery(path);
  // The reader is captured by copy, so the returned function may outlive this call. Bound
  // arguments are dropped and an empty list is passed on, which suits only statements without
  // placeholders.
  return [query](const Context& ctx, int64_t limit, const std::string& sql,
                 const std::vector<std::any>&) -> Result<model::DatasetRows> {
    OT_ASSIGN_OR_RETURN(duckdb::Rows rows, query(ctx, limit, sql, {}));
    model::DatasetRows out{.Columns = rows.columns, .Truncated = rows.truncated};
    for (const auto& row : rows.rows) {
      std::vector<std::any> values;
      for (const duckdb::Value& v : row) values.push_back(Convert(v));
      out.Rows.push_back(std::move(values));
    }
    return out;
  };
}

// A result dataset with a filled table orders, an empty table empty_orders and a reserved name.
struct ShopDataset {
  // Must stay above path, whose initializer reads it: members are initialized in declaration
  // order.
  ot::testing::ScratchDir dir{"ot-osi-metrics"};
  std::string path = (dir.path() / "shop.duckdb").string();

  ShopDataset() {
    Result<duckdb::DB> db = duckdb::Open(Context::Background(), path, /*read_only=*/false);
    EXPECT_TRUE(db.ok());
    // The tests rely on these rows: three orders whose prices add up to 2.5 + 1.5 + 4.0 = 8, and
    // no row in empty_orders.
    EXPECT_THAT(db->Exec(Context::Background(),
                         "CREATE TABLE orders (ID BIGINT, current_state VARCHAR, price DOUBLE);"
                         "INSERT INTO orders VALUES (1, 'Open', 2.5), (2, 'Open', 1.5), (3, 'Shipped', 4.0);"
                         "CREATE TABLE empty_orders (ID BIGINT);"),
                ot::testing::IsOk());
    // The writable handle is closed before any test opens the same file through Confined.
    EXPECT_THAT(db->Close(), ot::testing::IsOk());
  }

  // Counts through a new confined query, so it shows what the file holds after the metrics ran. If
  // the query fails, Must gives empty rows and at(0) throws instead of reading past the end.
  int64_t Orders() {
    model::DatasetRows rows = Must(Confined(path)(Context::Background(), 0, "SELECT count(*) FROM orders", {}));
    return std::any_cast<int64_t>(rows.Rows.at(0).at(0));
  }
};

// Metrics keep the given order, which lets tests match checks by index. No table backs
// snapshot_orders; its name ends in "orders", so a plain substring search for "orders." would
// confuse the two.
OSIDocument DocWith(std::vector<std::pair<std::string, std::string>> metrics) {
  OSISemanticModel m{.Name = "shop",
                     .Datasets = {{.Name = "orders"}, {.Name = "empty_orders"}, {.Name = "snapshot_orders"}}};
  for (auto& [name, expr] : metrics) m.Metrics.push_back(OSIMetric{.Name = name, .Expression = ANSIExpression(expr)});
  return OSIDocument{.Version = "0.1.1", .SemanticModel = {m}};
}

TEST(ValidateMetrics, JudgesEachMetricAgainstARealDataset) {
  ShopDataset shop;
  // One metric for each way a result can turn out: a count of zero, text, NULL and infinity run
  // but only warn, while an unknown column is refused by the database and fails.
  const OSIDocument doc = DocWith({{"orders_count", "COUNT(orders.ID)"},
                                   {"empty_count", "COUNT(empty_orders.ID)"},
                                   {"text", "'abc'"},
                                   {"nothing", "NULL"},
                                   {"infinite", "'inf'::DOUBLE"},
                                   {"missing", "SUM(orders.nope)"},
                                   {"two", "1 + 1"},
                                   {"revenue", "SUM(orders.price)"}});
  std::vector<OSIMetricCheck> checks = Must(ValidateMetrics(doc, Confined(shop.path)));
  ASSERT_EQ(checks.size(), 8u);
  struct Want {
    OSIMetricOutcome outcome;
    double value;
  };
  // Same order as the metrics above. Warned and failed checks report the value 0, even for
  // infinity. Exact comparison works because 2.5, 1.5, 4 and their sum 8 have exact binary forms.
  const Want want[] = {{OSIMetricPass, 3}, {OSIMetricWarn, 0}, {OSIMetricWarn, 0}, {OSIMetricWarn, 0},
                       {OSIMetricWarn, 0}, {OSIMetricFail, 0}, {OSIMetricPass, 2}, {OSIMetricPass, 8}};
  for (size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(checks[i].Metric);
    EXPECT_EQ(checks[i].Outcome, want[i].outcome) << checks[i].Err;
    EXPECT_EQ(checks[i].Value, want[i].value);
  }
  // The executed statement is a single line without an alias, unlike the display SQL. An
  // expression that reads no dataset gets no FROM at all, as "1 + 1" shows.
  EXPECT_EQ(checks[0].SQL, "SELECT COUNT(orders.ID) FROM dataset.orders;");
  EXPECT_EQ(checks[0].Tables, (std::vector<std::string>{"orders"}));
  EXPECT_EQ(checks[6].SQL, "SELECT 1 + 1;");
  EXPECT_NE(checks[5].Err.find("nope"), std::string::npos) << checks[5].Err;
}

TEST(ValidateMetrics, InjectedStatementsFailAndLeaveTheDatasetAlone) {
  ShopDataset shop;
  // The first two texts carry a closing parenthesis that would end an enclosing one early, and a
  // trailing comment that would hide the rest. The third is 20 characters plus a NUL; the explicit
  // length 21 keeps that byte, which a plain C string constructor would cut off.
  const OSIDocument doc = DocWith({{"drop", "1); DROP TABLE orders; --"},
                                   {"drop_after", "1 AS v); DROP TABLE orders; --"},
                                   {std::string("nul"), std::string("1; DROP TABLE orders\0", 21)}});
  std::vector<OSIMetricCheck> checks = Must(ValidateMetrics(doc, Confined(shop.path)));
  ASSERT_EQ(checks.size(), 3u);
  for (const OSIMetricCheck& c : checks) {
    SCOPED_TRACE(c.Metric);
    EXPECT_EQ(c.Outcome, OSIMetricFail);
    EXPECT_FALSE(c.Err.empty());
  }
  // Failing checks alone would not prove that nothing ran, so the rows are counted again.
  EXPECT_EQ(shop.Orders(), 3);
}

TEST(ValidateMetrics, FailuresThatAreNotTheStatements) {
  const OSIDocument doc = DocWith({{"a", "1"}, {"b", "2"}});
  model::DatasetQuery closed = [](const Context&, int64_t, const std::string&,
                                  const std::vector<std::any>&) -> Result<model::DatasetRows> {
    // A plain Fail carries no StatementError, so it ends the whole validation instead of becoming
    // one failed check.
    return Fail("the dataset is closed");
  };
  EXPECT_THAT(ValidateMetrics(doc, closed), StatusIs("opening metric dataset: the dataset is closed"));

  int calls = 0;
  model::DatasetQuery flaky = [&](const Context&, int64_t, const std::string&,
                                  const std::vector<std::any>&) -> Result<model::DatasetRows> {
    // The first call is the opening probe, which accepts even an empty answer. The second call is
    // metric "a", so the error names "a" and "b" is never reached.
    if (++calls == 1) return model::DatasetRows{};
    return Fail("connection reset");
  };
  EXPECT_THAT(ValidateMetrics(doc, flaky),
              StatusIs("validating metric \"a\": duckdb execution failed: connection reset"));

  OSIDocument no_sql = DocWith({});
  // A metric without ANSI SQL becomes a failed check, not an error. The fake below returns no
  // rows, so running the SNOWFLAKE text by mistake would give a warning instead of a failure.
  no_sql.SemanticModel[0].Metrics.push_back(
      OSIMetric{.Name = "other", .Expression = {.Dialects = {{.Dialect = "SNOWFLAKE", .Expression = "1"}}}});
  model::DatasetQuery ok = [](const Context&, int64_t, const std::string&,
                              const std::vector<std::any>&) -> Result<model::DatasetRows> {
    return model::DatasetRows{};
  };
  std::vector<OSIMetricCheck> checks = Must(ValidateMetrics(no_sql, ok));
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Outcome, OSIMetricFail);
  EXPECT_EQ(checks[0].Err, "metric \"other\" has no ANSI_SQL expression");
}

TEST(ValidateMetrics, ARequestTriesABoundedNumberOfMetrics) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 1000; ++i) many.push_back({"m" + std::to_string(i), "1"});
  const OSIDocument doc = DocWith(many);
  int calls = 0;
  model::DatasetQuery one = [&](const Context&, int64_t, const std::string&,
                                const std::vector<std::any>&) -> Result<model::DatasetRows> {
    ++calls;
    // The row shape a probe reads: first whether the value is NULL, then the number.
    return model::DatasetRows{.Columns = {"is_null", "num"}, .Rows = {{false, 1.0}}};
  };
  std::vector<OSIMetricCheck> checks = Must(ValidateMetrics(doc, one, MetricBudget{.MaxMetrics = 50}));
  ASSERT_EQ(checks.size(), 1000u);
  // The opening probe does not count against MaxMetrics, so 50 allowed metrics make 1 + 50 calls.
  // All 1000 metrics still get a check.
  EXPECT_EQ(calls, 51);  // the opening probe and fifty metrics
  EXPECT_TRUE(checks[49].Tried);
  EXPECT_FALSE(checks[50].Tried);

  model::Config cfg;
  std::vector<MetricQueryCheck> vetted = Must(VetMetricQueries(doc, cfg, {}, one, MetricBudget{.MaxMetrics = 50}));
  // Executed follows Tried: index 49 is the last metric within the budget, and 999 lies far past
  // it.
  EXPECT_TRUE(vetted[49].Executed);
  EXPECT_FALSE(vetted[999].Executed);
}

TEST(MetricSQL, DisplayFormsAndTablesRead) {
  EXPECT_EQ(FormatOSIMetricSQL("COUNT(orders.ID)", "orders_count", {"orders"}, "dataset"),
            "SELECT\n  COUNT(orders.ID) AS orders_count\nFROM\n  dataset.orders");
  // "order" is an SQL keyword and must be quoted to serve as an alias, while "total" stays bare.
  EXPECT_EQ(FormatOSIMetricSQL("COUNT(*)", "order", {}, "dataset"), "SELECT\n  COUNT(*) AS \"order\"");
  EXPECT_EQ(FormatOSIMetricSQL("1", "total", {"a", "b"}, ""), "SELECT\n  1 AS total\nFROM\n  a,\n  b");
  EXPECT_EQ(FormatOSIMetricSQL("1", "", {}, "dataset"), "SELECT\n  1");

  const std::vector<std::string> datasets = {"orders", "snapshot_orders", "order"};
  struct Case {
    const char* expression;
    std::vector<std::string> want;
  };
  // The underscore before "orders." in snapshot_orders and the x in xorders both rule out a match.
  // In the fifth case the search has to go on after the rejected first hit to find the real one.
  // Matching is case-sensitive, so Orders.ID reads nothing.
  for (const Case& c : {Case{"SUM(snapshot_orders.turn)", {"snapshot_orders"}}, Case{"orders.ID + 1", {"orders"}},
                        Case{"COUNT(\"order\".ID)", {"order"}}, Case{"xorders.ID", {}},
                        Case{"COUNT(xorders.ID) + orders.ID", {"orders"}}, Case{"Orders.ID", {}}}) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(ReferencedTables(c.expression, datasets), c.want);
  }
}

TEST(LiteralWarnings, NamesUnknownLiteralsOnce) {
  // The apostrophe inside the quoted identifier "it's" must not open a literal, and a literal left
  // open runs to the end of the text.
  EXPECT_EQ(ExtractSQLStringLiterals("a = 'O''Brien' AND \"it's\" = 'x' OR 'open"),
            (std::vector<std::string>{"O'Brien", "x", "open"}));

  // Supplies one source for each kind of known literal: the states Open and Shipped, the options
  // red and blue, and the catalog entry apple.
  auto cfg = testing::CompileText(R"(type: ostrel_scenario
name: Shop
taxonomy:
  colour: {options: [red, blue]}
catalog:
  goods:
    - {sku: apple, price: 3}
state_machines:
  Order:
    spawn: {seed: 1}
    init_state: Open
    states:
      Open: {}
      Shipped: {}
)");
  // A fatal assertion, because cfg is dereferenced below.
  ASSERT_NE(cfg, nullptr);
  // 'Shiped' occurs twice but is reported once. In the second metric only O'Brien is unknown, and
  // it is compared and printed with its doubled quote already reduced to one.
  OSIDocument doc = DocWith({{"shipped", "COUNT(*) FILTER (WHERE current_state = 'Shiped' OR x = 'Shiped')"},
                             {"known", "COUNT(*) FILTER (WHERE s IN ('Open', 'red', 'apple', 'O''Brien'))"},
                             {"failed", "'nowhere'"}});
  // Written by hand, so the warnings are tested without running any SQL.
  std::vector<OSIMetricCheck> checks = {{.Metric = "shipped", .Outcome = OSIMetricWarn},
                                        {.Metric = "known", .Outcome = OSIMetricPass},
                                        {.Metric = "failed", .Outcome = OSIMetricFail}};
  AnnotateOSILiteralWarnings(checks, doc, *cfg);
  EXPECT_EQ(checks[0].Warning,
            "literal 'Shiped' not found among the config's state names, taxonomy values, or catalog labels");
  EXPECT_EQ(checks[1].Warning,
            "literal 'O'Brien' not found among the config's state names, taxonomy values, or catalog labels");
  EXPECT_EQ(checks[2].Warning, "");
}

TEST(ValidateSuggestedMetrics, TriesSuggestionsAsTheModelsOnlyMetrics) {
  ShopDataset shop;
  model::Config cfg;
  // A missing semantic model is an error even when there are no suggestions to try.
  EXPECT_THAT(ValidateSuggestedMetrics({}, cfg, OSIDocument{}, Confined(shop.path)),
              StatusIs("validate suggested OSI metrics: the model holds no semantic model"));
  const OSIDocument doc = DocWith({{"orders_count", "COUNT(orders.ID)"}});
  // Four suggestions give three checks: the blank expression is dropped, while the nameless one
  // and both called "twice" stay. The model's own orders_count is not run, or there would be a
  // fourth check.
  std::vector<MetricQueryCheck> checks = Must(ValidateSuggestedMetrics(
      {{"", "nameless", "COUNT(orders.ID)"}, {"blank", "", " "}, {"twice", "", "1"}, {"twice", "", "2"}}, cfg, doc,
      Confined(shop.path)));
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].Query.SQL, "SELECT\n  COUNT(orders.ID)\nFROM\n  dataset.orders");
  EXPECT_EQ(checks[0].Value, 3);
  for (const MetricQueryCheck& c : checks) {
    EXPECT_TRUE(c.AIGenerated);
    EXPECT_TRUE(c.Executed);
  }
  // The two "twice" metrics keep their own values 1 and 2, so results are paired by position; a
  // lookup by name would mix them up.
  EXPECT_EQ(checks[2].Value, 2);

  const nlohmann::json json = nlohmann::json::parse(MetricQueryChecksJSON({checks[1]}));
  EXPECT_EQ(json[0]["Outcome"], 0);
  EXPECT_EQ(json[0]["Query"]["Name"], "twice");
  EXPECT_EQ(json[0]["Value"], 1);
  EXPECT_EQ(json[0]["AIGenerated"], true);
}

TEST(RunMetricSQL, ClassifiesTheProbe) {
  // The rows are captured by copy, so the fake query stays valid after the argument is gone.
  auto answer = [](model::DatasetRows rows) {
    return [rows](const Context&, int64_t, const std::string&,
                  const std::vector<std::any>&) -> Result<model::DatasetRows> { return rows; };
  };
  struct Case {
    const char* name;
    model::DatasetRows rows;
    OSIMetricOutcome outcome;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Covers malformed rows too: a row with one value warns instead of being read past its end, and
  // the text "3" is not parsed as a number. The integer 4 is widened to a double, and a negative
  // number passes because only zero is suspicious.
  const Case cases[] = {
      {"integer", {.Rows = {{false, int64_t{4}}}}, OSIMetricPass, 4},
      {"no row", {}, OSIMetricWarn, 0},
      {"null", {.Rows = {{true, 0.0}}}, OSIMetricWarn, 0},
      {"one value", {.Rows = {{false}}}, OSIMetricWarn, 0},
      {"text", {.Rows = {{false, std::string("3")}}}, OSIMetricWarn, 0},
      {"infinite", {.Rows = {{false, inf}}}, OSIMetricWarn, 0},
      {"negative", {.Rows = {{false, -1.5}}}, OSIMetricPass, -1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetricProbe probe = Must(RunMetricSQL(answer(c.rows), "SELECT 1;"));
    EXPECT_EQ(probe.Outcome, c.outcome);
    EXPECT_EQ(probe.Value, c.value);
  }
  model::DatasetQuery refused = [](const Context&, int64_t, const std::string&,
                                   const std::vector<std::any>&) -> Result<model::DatasetRows> {
    // The typed StatementError is what turns a failure into a failed probe, with the database's
    // message kept without a prefix.
    return Fail(ot::Error::Typed(model::StatementError{"Binder Error: no such column"}));
  };
  MetricProbe probe = Must(RunMetricSQL(refused, "SELECT x;"));
  EXPECT_EQ(probe.Outcome, OSIMetricFail);
  EXPECT_EQ(probe.Err, "Binder Error: no such column");
  // The enum has a fixed underlying type, so casting 7 to it is well defined although no
  // enumerator has that value.
  EXPECT_EQ(String(static_cast<OSIMetricOutcome>(7)), "OSIMetricOutcome(7)");
}

}  // namespace
}  // namespace ot::osi
