/*
 * Holds the fixed column lists of the event and decision logs, settles whether each log is on and
 * who decided it, and answers when a snapshot is due. Nothing here keeps changing state: each
 * answer follows from the arguments or from constant tables.
 */
#include "core/engine/model/logs.h"

#include <array>

namespace ot::model {
namespace {

// The array size must follow the rows: a row too many does not compile, but one too few leaves a
// nameless column at the end.
constexpr std::array<LogColumn, 17> kEventLogColumns = {{
    {"run_id", "INTEGER", true},
    {"turn", "BIGINT", true},
    {"partition", "INTEGER", true},
    {"seq", "UBIGINT", true},
    {"timestamp", "TIMESTAMP", false},
    {"entity_type", "VARCHAR", true},
    {"instance_id", "VARCHAR", true},
    {"action_type", "VARCHAR", true},
    {"operator", "VARCHAR", false},
    {"event_name", "VARCHAR", false},
    {"message_name", "VARCHAR", false},
    {"from_state", "VARCHAR", false},
    {"to_state", "VARCHAR", false},
    {"fields", "JSON", false},
    {"reference_ids", "MAP(VARCHAR, VARCHAR)", false},
    {"target_entity_type", "VARCHAR", false},
    {"target_instance_id", "VARCHAR", false},
}};

// Beyond the identifying columns and `state`, only `outcome` is NOT NULL; the details of how a
// decision was reached may be absent.
constexpr std::array<LogColumn, 20> kDecisionLogColumns = {{
    {"run_id", "INTEGER", true},
    {"turn", "BIGINT", true},
    {"partition", "INTEGER", true},
    {"entity_type", "VARCHAR", true},
    {"instance_id", "VARCHAR", true},
    {"state", "VARCHAR", true},
    {"age", "BIGINT", false},
    {"age_key", "BIGINT", false},
    {"original_probability_row", "DOUBLE[]", false},
    {"condition_mask", "BOOLEAN[]", false},
    {"condition_results", "STRUCT(event_name VARCHAR, passed BOOLEAN, failed_field VARCHAR)[]", false},
    {"probability_row", "DOUBLE[]", false},
    {"rng_roll", "DOUBLE", false},
    {"selected_column", "INTEGER", false},
    {"selected_event", "VARCHAR", false},
    {"conditions_passed", "BOOLEAN", false},
    {"fallback_to_stay", "BOOLEAN", false},
    {"outcome", "VARCHAR", true},
    {"message_name", "VARCHAR", false},
    {"selector_kind", "VARCHAR", false},
}};

// Tests whether a choice is present, not whether it is true, so a run's explicit false beats a
// scenario's true and is still reported with source kRun.
LogSetting resolve(const std::optional<bool>& run, const std::optional<bool>& scenario, bool fallback) {
  if (run) return {.On = *run, .Source = LogSource::kRun};
  if (scenario) return {.On = *scenario, .Source = LogSource::kScenario};
  return {.On = fallback, .Source = LogSource::kDefault};
}

}  // namespace

std::string_view String(LogSource source) {
  switch (source) {
    case LogSource::kRun:
      return "run";
    case LogSource::kScenario:
      return "scenario";
    case LogSource::kDefault:
      return "default";
  }
  return "unknown";
}

Logs ResolveLogs(const Config* cfg, const RunLogChoice& run) {
  // Stands in for the scenario's flag when `cfg` is null, so that case falls through to the
  // defaults by the same path.
  const std::optional<bool> none;
  return Logs{
      .EventLog = resolve(run.EventLog, cfg ? cfg->Export.EventLog : none, true),
      .DecisionLog = resolve(run.DecisionLog, cfg ? cfg->Export.DecisionLog : none, false),
  };
}

bool Enabled(const Snapshots& snapshots) { return snapshots.Entities || snapshots.Environment; }

// Looks at the interval alone, so it returns true even for settings that snapshot nothing; Enabled
// answers that question.
bool Due(const Snapshots& snapshots, int64_t turn) {
  // Also keeps an interval of 0 away from the modulo below, where it would divide by zero.
  if (snapshots.Every <= 1) return true;
  // With Every at 5, turns 0, 5 and 10 are due and 4 and 6 are not.
  return turn % snapshots.Every == 0;
}

// Both spans view constants with static storage, so callers may hold them for as long as the
// program runs.
std::span<const LogColumn> EventLogColumns() { return kEventLogColumns; }
std::span<const LogColumn> DecisionLogColumns() { return kDecisionLogColumns; }

}  // namespace ot::model
