// The bookkeeping schema `ot` of a dataset file (meta, runs, checkpoints, tables), the changes
// committed to it and the SQL each of them, and a truncation, produce.
//
//   for (const Statement& s : LayoutStatements("dataset.ot", qualify)) exec(s);
//   OT_ASSIGN_OR_RETURN(Statement s, ChangeStatement(SyncedTurn{12}, qualify));
//
// Pure functions; thread-safe. The writer runs the statements (writer.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/arrow/record_batch.h"
#include "base/errors/error.h"
#include "core/dataset/table.h"
#include "core/duckdb/value.h"

namespace ot::model {
struct Config;
}

namespace ot::dataset {

inline constexpr std::string_view kSchemaVersion = "1";

using Time = std::chrono::system_clock::time_point;

// A stream of record batches, all of `schema`.
struct RecordStream {
  arrow::SchemaPtr schema;
  std::vector<arrow::RecordBatchPtr> batches;
};

// A run recorded as "running", without an end.
struct RunOpened {
  int32_t id = 0;
  int64_t start_turn = 0;
  uint64_t seed = 0;
  Time started_at{};
  std::string parameters;  // JSON text; empty: no parameters (stored as null)
};
// The end of a run; `status` is "completed" or "failed".
struct RunClosed {
  int32_t id = 0;
  int64_t end_turn = 0;
  std::string status;
  Time ended_at{};
};
// The turn at which the result tables were last brought in step with the run.
struct SyncedTurn {
  int64_t turn = 0;
};
struct CheckpointRecord {
  std::string id;
  int64_t turn = 0;
  Time created_at{};
};
// The whole content of a table; an empty stream empties it. Absent rows are refused.
struct TableContent {
  Table table;
  std::optional<RecordStream> rows;
};
// Deletes from `resident` every row whose `key` occurs in `retired` at a turn >= `since`.
struct DropRetired {
  Table resident;
  Table retired;
  std::string key;
  int64_t since = 0;
};
using Change = std::variant<RunOpened, RunClosed, SyncedTurn, CheckpointRecord, TableContent, DropRetired>;

inline constexpr std::string_view kRunRunning = "running";
inline constexpr std::string_view kRunCompleted = "completed";
inline constexpr std::string_view kRunFailed = "failed";

struct Statement {
  std::string sql;
  std::vector<duckdb::Value> args;
};

// A table's name as written in SQL (the writer's puts the catalog in front).
using Qualifier = std::function<std::string(std::string_view schema, std::string_view name)>;

// CREATE SCHEMA and the four bookkeeping tables, in the order meta, runs, checkpoints, tables.
std::vector<Statement> LayoutStatements(std::string_view schema, const Qualifier& qualify);
// The meta rows a new file gets, in key order of the schema (without synced_turn).
std::vector<std::pair<std::string, std::string>> MetadataValues(const model::Config& config,
                                                                bool include_system_columns, bool flushing);
// The statement of a run, synced-turn or checkpoint change. Table contents and retired-row
// removals are the writer's own and fail here.
Result<Statement> ChangeStatement(const Change& change, const Qualifier& qualify);
// The statements that remove everything recorded after `turn` and lower a later synced turn to
// `turn` (a negative `turn` removes it); `turn_columns` maps each registered table to its turn
// column (empty: none).
std::vector<Statement> TruncateStatements(int64_t turn, const std::map<Table, std::string>& turn_columns,
                                          const Qualifier& qualify);
// Compares the stored meta values with the wanted ones; no meta at all is ErrNotDataset.
Status CheckMeta(const std::string& path, const std::optional<std::map<std::string, std::string>>& meta,
                 const model::Config& config, bool include_system_columns, bool flushing);

// The instant as the session layer binds it (UTC).
duckdb::Time ToValueTime(Time t);

}  // namespace ot::dataset
