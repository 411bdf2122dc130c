// The runtime's event and decision logs land in their declared tables with the declared types.
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "core/dataset/dataset.h"
#include "core/dataset/dataset_testing.h"
#include "core/engine/model/logs.h"
#include "core/engine/telemetry/log_samples_testing.h"

namespace ot::dataset {
namespace {

using duckdb::Value;
using ::ot::testing::IsOk;
using testing::Query;
using testing::Scalar;

const Table kEvents{"main", "event_log"};
const Table kDecisions{"main", "decision_log"};

// The model's column lists as dataset declarations.
std::vector<Column> AsColumns(std::span<const model::LogColumn> columns) {
  std::vector<Column> out;
  for (const model::LogColumn& c : columns) out.push_back({std::string(c.Name), std::string(c.Type), c.NotNull});
  return out;
}

// (name, type) per declared column, as DuckDB reports a table's columns.
std::vector<std::vector<Value>> Declared(const std::vector<Column>& columns) {
  // This function shares its name with the declaration type, which is why the test spells the type
  // dataset::Declared.
  std::vector<std::vector<Value>> out;
  // NOT NULL is left out, so the comparison below covers names and types only. Types are compared
  // as text, so a declaration has to use DuckDB's own spelling, such as BIGINT and not an alias.
  for (const Column& c : columns) out.push_back({Value(c.name), Value(c.type)});
  return out;
}

// Follows both logs from the runtime's writers through the dataset into DuckDB: first the table
// shapes and row counts, then sample rows, then totals.
TEST(DatasetLogs, EventAndDecisionBatchesLandWithTheirTypes) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  Options options;
  // The columns come from the model and not from the batches, so the inserts work only if the
  // batch types fit what the model declares.
  options.tables = {
      TableDef{.table = kEvents,
               .columns = dataset::Declared{AsColumns(model::EventLogColumns())},
               .turn_column = "turn",
               .align_inserts = false},
      TableDef{.table = kDecisions,
               .columns = dataset::Declared{AsColumns(model::DecisionLogColumns())},
               .turn_column = "turn",
               .align_inserts = false},
  };
  auto opened = Dataset::Open(dir.File("logs.duckdb"), &config, options);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  Dataset& ds = **opened;
  // The runtime's writers make the batches: 8,192 rows each, the last shorter.
  constexpr int64_t kRows = 20'000;
  // 20,000 rows make three batches per log: 8,192, 8,192 and 3,616.
  for (const auto& batch : telemetry::testing::EventBatches(kRows)) ds.Append(kEvents, batch);
  for (const auto& batch : telemetry::testing::DecisionBatches(kRows)) ds.Append(kDecisions, batch);
  // Append gives no result here, so a failed insert would surface in Drain. Its answer also means
  // the queued batches are in, which the queries below depend on.
  auto drained = ds.Drain();
  ASSERT_THAT(drained, IsOk());

  for (const auto& [table, columns] : {std::pair{kEvents, AsColumns(model::EventLogColumns())},
                                       std::pair{kDecisions, AsColumns(model::DecisionLogColumns())}}) {
    // Ordering by column_index makes the check cover the order of the columns as well as their
    // names and types.
    EXPECT_EQ(Query(ds, "SELECT column_name, data_type FROM duckdb_columns() WHERE table_name = '" + table.name +
                            "' ORDER BY column_index")
                  .rows,
              Declared(columns))
        << table.String();
    EXPECT_EQ(Scalar(ds, "SELECT count(*) FROM " + table.name), kRows);
    auto written = ds.Written(table);
    ASSERT_TRUE(written.has_value());
    // The dataset's own row count has to agree with what the count query found in the table.
    EXPECT_EQ(written->first, kRows);
  }

  // Sample rows, in the first batch, the second and the last, against the entries they came from.
  EXPECT_EQ(
      Query(ds,
            "SELECT run_id, turn, \"partition\", seq::VARCHAR, epoch_us(\"timestamp\"), entity_type, "
            "instance_id, action_type, operator, event_name, from_state, to_state, fields::VARCHAR, "
            "reference_ids::VARCHAR, target_instance_id FROM event_log WHERE seq IN (1, 8193, 20000) "
            "ORDER BY seq")
          .rows,
      (std::vector<std::vector<Value>>{
          {Value(1), Value(0), Value(0), Value("1"), Value(), Value("Cow"), Value("Cow-00000001"), Value("transition"),
           Value(), Value("get_hungry"), Value("grazing"), Value("hungry"), Value(), Value(), Value()},
          {Value(1), Value(81), Value(0), Value("8193"), Value(), Value("Cow"), Value("Cow-00000193"),
           Value("transition"), Value(), Value("get_hungry"), Value("grazing"), Value("hungry"), Value(), Value(),
           Value()},
          {Value(1), Value(199), Value(0), Value("20000"), Value(), Value("Sheep"), Value("Sheep-00001000"),
           Value("entity_created"), Value(), Value(), Value(), Value("grazing"),
           Value("{\"Breed\":\"Angus\",\"Energy\":10}"), Value("{herd=Herd-00000010}"), Value()},
      }));
  // Casting lists and structs to VARCHAR lets nested values be compared as text. The two rows
  // cover both paths: on turn 123 the mask is all false, so roll, column and event are null and
  // the outcome is stay_all_filtered; on turn 199 the first entry is true, and column 0 (eat) is
  // chosen with roll 0.998.
  EXPECT_EQ(Query(ds,
                  "SELECT turn, state, age, age_key, original_probability_row::VARCHAR, condition_mask::VARCHAR, "
                  "condition_results::VARCHAR, rng_roll, selected_column, selected_event, conditions_passed, "
                  "outcome, selector_kind FROM decision_log WHERE (turn = 123 AND instance_id = 'Cow-00000346') "
                  "OR (turn = 199 AND instance_id = 'Cow-00000999') ORDER BY turn")
                .rows,
            (std::vector<std::vector<Value>>{
                {Value(123), Value("grazing"), Value(45), Value(40), Value("[0.25, 0.75]"), Value("[false, false]"),
                 Value("[{'event_name': eat, 'passed': false, 'failed_field': Energy}, "
                       "{'event_name': sleep, 'passed': false, 'failed_field': Tired}]"),
                 Value(), Value(), Value(), Value(false), Value("stay_all_filtered"), Value()},
                {Value(199), Value("grazing"), Value(48), Value(40), Value("[0.25, 0.75]"), Value("[true, false]"),
                 Value("[{'event_name': eat, 'passed': true, 'failed_field': NULL}, "
                       "{'event_name': sleep, 'passed': false, 'failed_field': Tired}]"),
                 Value(0.998), Value(0), Value("eat"), Value(true), Value("event_fired"), Value()},
            }));
  // Aggregates over every row catch a batch that went in twice or not at all.
  EXPECT_EQ(Scalar(ds, "SELECT count(DISTINCT seq) FROM event_log"), kRows);
  // Counting a column skips its nulls. Half the decisions, 10,000 of 20,000, must have chosen a
  // column; the others store null, like the turn 123 row above.
  EXPECT_EQ(Scalar(ds, "SELECT count(selected_column) FROM decision_log"), kRows / 2);
}

}  // namespace
}  // namespace ot::dataset
