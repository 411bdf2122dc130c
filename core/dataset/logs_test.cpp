// The runtime's event and decision logs land in their declared tables with the declared types.
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "core/dataset/dataset.h"
#include "core/dataset/dataset_testing.h"
#include "core/dataset/log_batches.h"

namespace ot::dataset {
namespace {

using duckdb::Value;
using ::ot::testing::IsOk;
using testing::Query;
using testing::Scalar;

const Table kEvents{"main", "event_log"};
const Table kDecisions{"main", "decision_log"};

// (name, type) per declared column, as DuckDB reports a table's columns.
std::vector<std::vector<Value>> Declared(const std::vector<Column>& columns) {
  std::vector<std::vector<Value>> out;
  for (const Column& c : columns) out.push_back({Value(c.name), Value(c.type)});
  return out;
}

TEST(DatasetLogs, EventAndDecisionBatchesLandWithTheirTypes) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  Options options;
  options.tables = {
      TableDef{.table = kEvents,
               .columns = dataset::Declared{logs::EventLogColumns()},
               .turn_column = "turn",
               .align_inserts = false},
      TableDef{.table = kDecisions,
               .columns = dataset::Declared{logs::DecisionLogColumns()},
               .turn_column = "turn",
               .align_inserts = false},
  };
  auto opened = Dataset::Open(dir.File("logs.duckdb"), &config, options);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  Dataset& ds = **opened;
  constexpr int64_t kBatch = 5'000;
  for (int64_t first = 0; first < 4 * kBatch; first += kBatch) {
    ds.Append(kEvents, logs::EventBatch(first, kBatch));
    ds.Append(kDecisions, logs::DecisionBatch(first, kBatch));
  }
  auto drained = ds.Drain();
  ASSERT_THAT(drained, IsOk());

  for (const auto& [table, columns] :
       {std::pair{kEvents, logs::EventLogColumns()}, std::pair{kDecisions, logs::DecisionLogColumns()}}) {
    EXPECT_EQ(Query(ds, "SELECT column_name, data_type FROM duckdb_columns() WHERE table_name = '" + table.name +
                            "' ORDER BY column_index")
                  .rows,
              Declared(columns))
        << table.String();
    EXPECT_EQ(Scalar(ds, "SELECT count(*) FROM " + table.name), 4 * kBatch);
    auto written = ds.Written(table);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->first, 4 * kBatch);
  }

  // Sample rows, one of them past the first batch, against the values the batches were built with.
  EXPECT_EQ(Query(ds,
                  "SELECT run_id, turn, \"partition\", seq::VARCHAR, epoch_us(\"timestamp\"), entity_type, "
                  "instance_id, action_type, operator, event_name, from_state, to_state, fields::VARCHAR, "
                  "reference_ids::VARCHAR, target_instance_id FROM event_log "
                  "WHERE instance_id IN ('e-0', 'e-7777') ORDER BY turn")
                .rows,
            (std::vector<std::vector<Value>>{
                {Value(1), Value(0), Value(0), Value("18446744073709551615"), Value(), Value("cow"), Value("e-0"),
                 Value("fired"), Value(), Value("ev0"), Value("grazing"), Value("sleeping"), Value("{\"n\":0}"),
                 Value("{home=h-0}"), Value()},
                {Value(1), Value(77), Value(1), Value("18446744073709543838"), Value(int64_t{1'700'000'000'007'777}),
                 Value("sheep"), Value("e-7777"), Value("moved"), Value(), Value("ev2"), Value("sleeping"),
                 Value("walking"), Value("{\"n\":7777}"), Value("{home=h-7777}"), Value()},
            }));
  EXPECT_EQ(Query(ds,
                  "SELECT turn, state, age, age_key, original_probability_row::VARCHAR, condition_mask::VARCHAR, "
                  "condition_results::VARCHAR, rng_roll, selected_column, selected_event, conditions_passed, "
                  "outcome, selector_kind FROM decision_log WHERE instance_id IN ('e-12345', 'e-19998') "
                  "ORDER BY turn")
                .rows,
            (std::vector<std::vector<Value>>{
                {Value(123), Value("grazing"), Value(45), Value(), Value("[0.25, 0.75]"), Value("[true, true]"),
                 Value("[{'event_name': hungry, 'passed': true, 'failed_field': NULL}]"), Value(0.345), Value(1),
                 Value("eat"), Value(true), Value("transition"), Value("weighted")},
                {Value(199), Value("grazing"), Value(48), Value(), Value("[0.25, 0.75]"), Value("[true, false]"),
                 Value("[{'event_name': hungry, 'passed': false, 'failed_field': energy}]"), Value(0.998), Value(0),
                 Value("stay"), Value(false), Value("transition"), Value("weighted")},
            }));
  // Aggregates over every row catch a batch that went in twice or not at all.
  EXPECT_EQ(Scalar(ds, "SELECT count(DISTINCT seq) FROM event_log"), 4 * kBatch);
  EXPECT_EQ(Scalar(ds, "SELECT CAST(sum(selected_column) AS BIGINT) FROM decision_log"), 2 * kBatch);
}

}  // namespace
}  // namespace ot::dataset
