/*
 * Pins the column lists of both logs, the precedence of log settings, the source names and the
 * snapshot schedule. The column lists are written out in full, so adding, renaming, reordering or
 * retyping a column means changing the expected rows here as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/engine/model/logs.h"

namespace ot::model {
namespace {

// Flattens each column to one line of text, such as "turn BIGINT not null", so that a single
// vector comparison covers name, type, nullability and order, and a failure prints readable rows.
std::vector<std::string> Rows(std::span<const LogColumn> columns) {
  std::vector<std::string> rows;
  for (const LogColumn& c : columns) {
    rows.push_back(std::string(c.Name) + " " + std::string(c.Type) + (c.NotNull ? " not null" : ""));
  }
  return rows;
}

TEST(LogColumns, EventLog) {
  // Row order counts as much as content: swapping two columns fails the comparison.
  EXPECT_EQ(Rows(EventLogColumns()), (std::vector<std::string>{
                                         "run_id INTEGER not null",
                                         "turn BIGINT not null",
                                         "partition INTEGER not null",
                                         "seq UBIGINT not null",
                                         "timestamp TIMESTAMP",
                                         "entity_type VARCHAR not null",
                                         "instance_id VARCHAR not null",
                                         "action_type VARCHAR not null",
                                         "operator VARCHAR",
                                         "event_name VARCHAR",
                                         "message_name VARCHAR",
                                         "from_state VARCHAR",
                                         "to_state VARCHAR",
                                         "fields JSON",
                                         "reference_ids MAP(VARCHAR, VARCHAR)",
                                         "target_entity_type VARCHAR",
                                         "target_instance_id VARCHAR",
                                     }));
}

TEST(LogColumns, DecisionLog) {
  // The nested types are compared as plain text, so even a change of spacing inside the STRUCT
  // shows up as a difference.
  EXPECT_EQ(Rows(DecisionLogColumns()),
            (std::vector<std::string>{
                "run_id INTEGER not null",
                "turn BIGINT not null",
                "partition INTEGER not null",
                "entity_type VARCHAR not null",
                "instance_id VARCHAR not null",
                "state VARCHAR not null",
                "age BIGINT",
                "age_key BIGINT",
                "original_probability_row DOUBLE[]",
                "condition_mask BOOLEAN[]",
                "condition_results STRUCT(event_name VARCHAR, passed BOOLEAN, failed_field VARCHAR)[]",
                "probability_row DOUBLE[]",
                "rng_roll DOUBLE",
                "selected_column INTEGER",
                "selected_event VARCHAR",
                "conditions_passed BOOLEAN",
                "fallback_to_stay BOOLEAN",
                "outcome VARCHAR not null",
                "message_name VARCHAR",
                "selector_kind VARCHAR",
            }));
}

TEST(ResolveLogs, RunThenScenarioThenDefault) {
  // Both flags are set opposite to the defaults (event log on, decision log off), so a result
  // taken from the scenario cannot be mistaken for a default.
  Config quiet;
  quiet.Export.EventLog = false;
  quiet.Export.DecisionLog = true;
  const Config silent;  // the scenario says nothing
  struct Case {
    const char* name;
    const Config* cfg;
    RunLogChoice run;
    Logs want;
  };
  // Each expected pair is the event log, then the decision log. In "run for one log" the run gives
  // only the decision log, so the event log still takes the scenario's false: the two logs are
  // settled independently. In "run without config" the event log comes from the run while the
  // decision log falls to its default.
  const Case cases[] = {
      {"no config, no choice", nullptr, {}, {{true, LogSource::kDefault}, {false, LogSource::kDefault}}},
      {"scenario silent", &silent, {}, {{true, LogSource::kDefault}, {false, LogSource::kDefault}}},
      {"scenario", &quiet, {}, {{false, LogSource::kScenario}, {true, LogSource::kScenario}}},
      {"run over scenario",
       &quiet,
       {.EventLog = true, .DecisionLog = false},
       {{true, LogSource::kRun}, {false, LogSource::kRun}}},
      {"run for one log", &quiet, {.DecisionLog = false}, {{false, LogSource::kScenario}, {false, LogSource::kRun}}},
      {"run without config", nullptr, {.EventLog = false}, {{false, LogSource::kRun}, {false, LogSource::kDefault}}},
  };
  // The source is compared along with the flag, so the right value from the wrong place still
  // fails.
  for (const Case& c : cases) EXPECT_EQ(ResolveLogs(c.cfg, c.run), c.want) << c.name;
}

TEST(LogSource, Texts) {
  EXPECT_EQ(String(LogSource::kRun), "run");
  EXPECT_EQ(String(LogSource::kScenario), "scenario");
  EXPECT_EQ(String(LogSource::kDefault), "default");
  // 9 matches no enumerator, which exercises the return after the switch.
  EXPECT_EQ(String(static_cast<LogSource>(9)), "unknown");
}

TEST(Snapshots, EnabledAndDue) {
  // Default settings snapshot nothing; either flag alone is enough to enable snapshots.
  EXPECT_FALSE(Enabled(Snapshots{}));
  EXPECT_TRUE(Enabled(Snapshots{.Entities = true}));
  EXPECT_TRUE(Enabled(Snapshots{.Environment = true}));
  struct Case {
    int64_t every;
    int64_t turn;
    bool want;
  };
  // Columns are interval, turn and expected answer. Intervals of 0, 1 and -2 make each turn tried
  // due. With 5, turn 0 is due, and so is -5, because the remainder of an exact multiple is zero
  // whatever its sign.
  const Case cases[] = {{0, 0, true}, {0, 7, true},  {1, 3, true},  {-2, 3, true}, {5, 0, true},
                        {5, 5, true}, {5, 10, true}, {5, 4, false}, {5, 6, false}, {5, -5, true}};
  for (const Case& c : cases) EXPECT_EQ(Due(Snapshots{.Every = c.every}, c.turn), c.want) << c.every << " " << c.turn;
}

}  // namespace
}  // namespace ot::model
