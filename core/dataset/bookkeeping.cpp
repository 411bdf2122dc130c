/*
 * Turns bookkeeping changes and truncations into SQL text with bound arguments, and checks a
 * file's stored metadata against the values a caller expects. Nothing here touches a database: the
 * writer passes a qualifier that spells table names, gets statements back and runs them in its own
 * transaction. The metadata written for a new file and the metadata compared later are built from
 * the same constant, config and flag texts, so the two must change together. The synced turn
 * shares the meta table but is stored by its own change and adjusted by truncation.
 */
#include "core/dataset/bookkeeping.h"

#include "base/printfmt/printfmt.h"
#include "core/engine/model/config.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {

// Flooring, where a plain cast would round toward zero, keeps the nanoseconds between 0 and
// 999,999,999 for instants before the epoch too: -1.5 s becomes -2 s plus 500,000,000 ns.
duckdb::Time ToValueTime(Time t) {
  auto since = t.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return duckdb::Time{seconds.count(), static_cast<int32_t>(nanos.count())};
}

std::vector<Statement> LayoutStatements(std::string_view schema, const Qualifier& qualify) {
  return {
      {"CREATE SCHEMA IF NOT EXISTS " + std::string(schema), {}},
      {"CREATE TABLE IF NOT EXISTS " + qualify("ot", "meta") + " (key VARCHAR PRIMARY KEY, value VARCHAR)", {}},
      {"CREATE TABLE IF NOT EXISTS " + qualify("ot", "runs") +
           " (run_id INTEGER PRIMARY KEY, start_turn BIGINT, end_turn BIGINT, seed UBIGINT, status VARCHAR, "
           "started_at TIMESTAMP, ended_at TIMESTAMP, parameters JSON)",
       {}},
      {"CREATE TABLE IF NOT EXISTS " + qualify("ot", "checkpoints") +
           " (checkpoint_id VARCHAR PRIMARY KEY, turn BIGINT, created_at TIMESTAMP)",
       {}},
      {"CREATE TABLE IF NOT EXISTS " + qualify("ot", "tables") +
           " (schema_name VARCHAR, table_name VARCHAR, turn_column VARCHAR, PRIMARY KEY (schema_name, table_name))",
       {}},
  };
}

namespace {

std::string Flag(bool on) { return on ? "true" : "false"; }

}  // namespace

std::vector<std::pair<std::string, std::string>> MetadataValues(const model::Config& config,
                                                                bool include_system_columns, bool flushing) {
  return {
      {"schema_version", std::string(kSchemaVersion)},
      {"scenario_name", config.Name},
      {"config_fingerprint", config.ConfigFingerprint},
      {"include_system_columns", Flag(include_system_columns)},
      {"flushing", Flag(flushing)},
  };
}

// Placeholders are filled by position, so the argument order must follow the column order in
// LayoutStatements.
Result<Statement> ChangeStatement(const Change& change, const Qualifier& qualify) {
  if (const auto* opened = std::get_if<RunOpened>(&change)) {
    duckdb::Value parameters;
    if (!opened->parameters.empty()) parameters = duckdb::Value(opened->parameters);
    // The seed travels as decimal text and is cast in SQL, since the upper half of uint64_t does
    // not fit a signed 64-bit integer. Replacing an existing run id rewrites the whole row, which
    // clears its end turn and end time.
    return Statement{"INSERT OR REPLACE INTO " + qualify("ot", "runs") +
                         " VALUES (?, ?, NULL, CAST(? AS UBIGINT), ?, ?, NULL, CAST(? AS JSON))",
                     {duckdb::Value(int64_t{opened->id}), duckdb::Value(opened->start_turn),
                      duckdb::Value(std::to_string(opened->seed)), duckdb::Value(std::string(kRunRunning)),
                      duckdb::Value(ToValueTime(opened->started_at)), parameters}};
  }
  if (const auto* closed = std::get_if<RunClosed>(&change)) {
    // RETURNING 1 yields a row per updated run; Writer::Apply relies on it to notice that the id
    // matched nothing.
    return Statement{
        "UPDATE " + qualify("ot", "runs") + " SET end_turn = ?, status = ?, ended_at = ? WHERE run_id = ? RETURNING 1",
        {duckdb::Value(closed->end_turn), duckdb::Value(closed->status), duckdb::Value(ToValueTime(closed->ended_at)),
         duckdb::Value(int64_t{closed->id})}};
  }
  if (const auto* synced = std::get_if<SyncedTurn>(&change)) {
    return Statement{"INSERT OR REPLACE INTO " + qualify("ot", "meta") + " VALUES (?, ?)",
                     {duckdb::Value("synced_turn"), duckdb::Value(std::to_string(synced->turn))}};
  }
  if (const auto* checkpoint = std::get_if<CheckpointRecord>(&change)) {
    return Statement{"INSERT OR REPLACE INTO " + qualify("ot", "checkpoints") + " VALUES (?, ?, ?)",
                     {duckdb::Value(checkpoint->id), duckdb::Value(checkpoint->turn),
                      duckdb::Value(ToValueTime(checkpoint->created_at))}};
  }
  const char* kind = std::holds_alternative<TableContent>(change) ? "dataset.TableContent" : "dataset.DropRetired";
  return Fail(printfmt::Sprintf("unknown bookkeeping change %s", kind));
}

std::vector<Statement> TruncateStatements(int64_t turn, const std::map<Table, std::string>& turn_columns,
                                          const Qualifier& qualify) {
  std::vector<Statement> out;
  for (const auto& [table, column] : turn_columns) {
    // Without a turn column there is nothing to cut by, so the table keeps its rows.
    if (column.empty()) continue;
    out.push_back(
        {"DELETE FROM " + qualify(table.schema, table.name) + " WHERE " + sqlname::QuoteColumn(column) + " > ?",
         {duckdb::Value(turn)}});
  }
  std::string runs = qualify("ot", "runs");
  // A run starting exactly at the cut goes as well. Cutting at 5 deletes a run that starts at 5,
  // while one spanning 2 to 8 stays and ends at 5. A null end turn fails the comparison below and
  // stays null.
  out.push_back({"DELETE FROM " + runs + " WHERE start_turn >= ?", {duckdb::Value(turn)}});
  out.push_back(
      {"UPDATE " + runs + " SET end_turn = ? WHERE end_turn > ?", {duckdb::Value(turn), duckdb::Value(turn)}});
  // The limit never drops below 0, so a checkpoint taken at turn 0 survives even a truncation to
  // -1.
  out.push_back({"DELETE FROM " + qualify("ot", "checkpoints") + " WHERE turn > ?",
                 {duckdb::Value(turn < 0 ? int64_t{0} : turn)}});
  // The synced turn is kept, or lowered to `turn`, in the same transaction: dropping it would
  // leave the kept turns unsynced, and a writer resuming after a crash would start over at
  // turn 0. Before turn 0 nothing is left to be synced.
  std::string meta = qualify("ot", "meta");
  if (turn < 0) {
    out.push_back({"DELETE FROM " + meta + " WHERE key = ?", {duckdb::Value("synced_turn")}});
  } else {
    // TRY_CAST compares as numbers, not text, and gives null for a value that is no number, which
    // leaves that row alone. A mark of 5 cut at 3 becomes 3; cut at 9 it stays 5.
    out.push_back({"UPDATE " + meta + " SET value = ? WHERE key = ? AND TRY_CAST(value AS BIGINT) > ?",
                   {duckdb::Value(std::to_string(turn)), duckdb::Value("synced_turn"), duckdb::Value(turn)}});
  }
  return out;
}

Status CheckMeta(const std::string& path, const std::optional<std::map<std::string, std::string>>& meta,
                 const model::Config& config, bool include_system_columns, bool flushing) {
  if (!meta) return Fail(Error::From(ErrNotDataset));
  // The scenario name is stored but not compared. The first difference in this order is the one
  // reported.
  const std::pair<std::string, std::string> wanted[] = {
      {"schema_version", std::string(kSchemaVersion)},
      {"config_fingerprint", config.ConfigFingerprint},
      {"include_system_columns", Flag(include_system_columns)},
      {"flushing", Flag(flushing)},
  };
  for (const auto& [key, want] : wanted) {
    auto found = meta->find(key);
    // A key the file lacks is compared, and reported, as empty text.
    std::string stored = found == meta->end() ? "" : found->second;
    if (stored != want) return Fail(Mismatch({path, key, stored, want}));
  }
  return {};
}

}  // namespace ot::dataset
