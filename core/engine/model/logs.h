// The event log and decision log: which of them a run writes, and their columns.
//
//   Logs logs = ResolveLogs(&cfg, RunLogChoice{.DecisionLog = true});
//   logs.EventLog;                  // {On: scenario's flag or true, Source: "scenario"/"default"}
//   logs.DecisionLog;               // {On: true, Source: "run"}
//   EventLogColumns()[0].Name;      // "run_id"
//   Due(cfg.Export.Snapshots, 10);  // snapshot this turn?
//
// Pure functions over read-only data; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/model/config.h"
#include "core/engine/model/export.h"

namespace ot::model {

// Where a log's setting came from.
enum class LogSource : uint8_t { kRun = 0, kScenario = 1, kDefault = 2 };

// "run", "scenario", "default"; "unknown" for any other value.
std::string_view String(LogSource source);

struct LogSetting {
  bool On = false;                         // JSON on
  LogSource Source = LogSource::kDefault;  // JSON source, as its text

  bool operator==(const LogSetting&) const = default;
};

// The two settings the scenario view shows.
struct Logs {
  LogSetting EventLog{};     // JSON event_log
  LogSetting DecisionLog{};  // JSON decision_log

  bool operator==(const Logs&) const = default;
};

// A run's own choice for each log; absent when the run does not say.
struct RunLogChoice {
  std::optional<bool> EventLog{};
  std::optional<bool> DecisionLog{};
};

// For each log: the run's choice when given (source run), else the scenario's export flag
// when set (source scenario), else the default (source default): event log on, decision log
// off. `cfg` may be null.
Logs ResolveLogs(const Config* cfg, const RunLogChoice& run);

// Whether the scenario snapshots anything: Entities or Environment.
bool Enabled(const Snapshots& snapshots);
// Whether `turn` takes a snapshot: every turn when Every is 1 or less, else each multiple of
// Every.
bool Due(const Snapshots& snapshots, int64_t turn);

// One column of a log table: its name, database type and whether it is declared NOT NULL.
struct LogColumn {
  std::string_view Name;
  std::string_view Type;
  bool NotNull = false;
};

// The event log's 17 columns and the decision log's 20, in table order.
std::span<const LogColumn> EventLogColumns();
std::span<const LogColumn> DecisionLogColumns();

}  // namespace ot::model
