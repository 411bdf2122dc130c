// Write rate of a dataset: rows per second appended to event_log from Arrow record batches
// (Dataset::Append of the runtime writer's batches of 8,192 rows, then Drain), against its limit, DuckDB's own
// appender writing the same rows into the same table of a file database, row by row, in the
// same run. Both databases run one thread and end with their rows committed (not checkpointed).
//
// Each iteration times both (in alternating order) on fresh files and reports rows per second
// of each and the ratio of the dataset's rate to the appender's (goal: at least 0.7).
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "core/dataset/dataset.h"
#include "core/engine/model/config.h"
#include "core/engine/model/logs.h"
#include "core/engine/telemetry/log_samples_testing.h"

namespace {

namespace dataset = ot::dataset;
namespace samples = ot::telemetry::testing;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRows = 1'000'000;

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

std::string TempFile(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("ot-append-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

void RemoveFiles(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".wal");
  std::filesystem::remove_all(path + ".tmp");
}

std::vector<dataset::Column> EventLogColumns() {
  std::vector<dataset::Column> out;
  for (const auto& c : ot::model::EventLogColumns())
    out.push_back({std::string(c.Name), std::string(c.Type), c.NotNull});
  return out;
}

const std::vector<ot::arrow::RecordBatchPtr>& Batches() {
  static const auto* batches = new std::vector<ot::arrow::RecordBatchPtr>(samples::EventBatches(kRows));
  return *batches;
}

// The same rows as entries, with their fields already encoded, for the appender.
struct Row {
  ot::telemetry::EventLogEntry entry;
  std::string fields{};
};
const std::vector<Row>& Rows() {
  static const auto* rows = [] {
    auto* out = new std::vector<Row>();
    out->reserve(kRows);
    for (int64_t i = 0; i < kRows; ++i) {
      Row row{.entry = samples::SampleEventEntry(i)};
      if (!row.entry.Fields.empty()) {
        Check(ot::canonjson::AppendObject(row.entry.Fields, row.fields, ot::canonjson::HTML::kKeep).ok(), "fields");
      }
      out->push_back(std::move(row));
    }
    return out;
  }();
  return *rows;
}

// Seconds for appending every batch to a fresh dataset and draining it.
double DatasetAppend(const std::string& path) {
  RemoveFiles(path);
  ot::model::Config config;
  config.Name = "bench";
  config.ConfigFingerprint = "0000000000000000";
  dataset::Options options;
  options.tables = {dataset::TableDef{.table = {"main", "event_log"},
                                      .columns = dataset::Declared{EventLogColumns()},
                                      .turn_column = "turn",
                                      .align_inserts = false}};
  auto opened = dataset::Dataset::Open(path, &config, options);
  Check(opened.has_value(), opened ? "" : opened.error().message());
  auto start = Clock::now();
  for (const auto& batch : Batches()) (*opened)->Append({"main", "event_log"}, batch);
  auto drained = (*opened)->Drain();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Check(drained.ok(), drained.ok() ? "" : drained.error().message());
  Check((*opened)->Close().ok(), "closing the dataset");
  RemoveFiles(path);
  return seconds;
}

void Exec(duckdb_connection conn, const std::string& sql) {
  duckdb_result result;
  bool ok = duckdb_query(conn, sql.c_str(), &result) == DuckDBSuccess;
  std::string error = ok ? "" : duckdb_result_error(&result);
  duckdb_destroy_result(&result);
  Check(ok, error);
}

void AppendText(duckdb_appender appender, const std::string& text) {
  duckdb_append_varchar_length(appender, text.data(), text.size());
}

// Null for empty text, as the event-log writer writes optional texts.
void AppendOptional(duckdb_appender appender, const std::string& text) {
  if (text.empty()) {
    duckdb_append_null(appender);
  } else {
    AppendText(appender, text);
  }
}

// Seconds for DuckDB's appender writing the same rows, row by row, from the same entries.
double AppenderAppend(const std::string& path) {
  RemoveFiles(path);
  duckdb_config config;
  duckdb_create_config(&config);
  duckdb_set_config(config, "threads", "1");
  duckdb_database db;
  char* open_error = nullptr;
  Check(duckdb_open_ext(path.c_str(), &db, config, &open_error) == DuckDBSuccess, open_error ? open_error : "open");
  duckdb_destroy_config(&config);
  duckdb_connection conn;
  Check(duckdb_connect(db, &conn) == DuckDBSuccess, "connect");
  Exec(conn, "CREATE TABLE event_log (" + dataset::ColumnList(EventLogColumns()) + ")");
  duckdb_logical_type varchar = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  duckdb_logical_type map_type = duckdb_create_map_type(varchar, varchar);

  auto start = Clock::now();
  duckdb_appender appender;
  Check(duckdb_appender_create(conn, nullptr, "event_log", &appender) == DuckDBSuccess, "appender");
  uint64_t seq = 0;
  for (const Row& row : Rows()) {
    const ot::telemetry::EventLogEntry& e = row.entry;
    duckdb_append_int32(appender, 1);
    duckdb_append_int64(appender, e.Turn);
    duckdb_append_int32(appender, 0);
    duckdb_append_uint64(appender, ++seq);
    duckdb_append_null(appender);  // no timing
    AppendText(appender, e.EntityType);
    AppendText(appender, e.InstanceID);
    AppendText(appender, e.ActionType);
    AppendOptional(appender, e.Operator);
    AppendOptional(appender, e.EventName);
    AppendOptional(appender, e.MessageName);
    AppendOptional(appender, e.FromState);
    AppendOptional(appender, e.ToState);
    AppendOptional(appender, row.fields);
    if (e.ReferenceIDs.empty()) {
      duckdb_append_null(appender);
    } else {
      std::vector<duckdb_value> keys;
      std::vector<duckdb_value> items;
      for (const auto& [slot, id] : e.ReferenceIDs) {
        keys.push_back(duckdb_create_varchar_length(slot.data(), slot.size()));
        items.push_back(duckdb_create_varchar_length(id.data(), id.size()));
      }
      duckdb_value map = duckdb_create_map_value(map_type, keys.data(), items.data(), keys.size());
      duckdb_append_value(appender, map);
      duckdb_destroy_value(&map);
      for (auto& v : keys) duckdb_destroy_value(&v);
      for (auto& v : items) duckdb_destroy_value(&v);
    }
    AppendOptional(appender, e.TargetEntityType);
    AppendOptional(appender, e.TargetInstanceID);
    Check(duckdb_appender_end_row(appender) == DuckDBSuccess, "end row");
  }
  bool closed = duckdb_appender_close(appender) == DuckDBSuccess;
  std::string error = closed ? "" : duckdb_appender_error(appender);
  duckdb_appender_destroy(&appender);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Check(closed, error);

  duckdb_destroy_logical_type(&map_type);
  duckdb_destroy_logical_type(&varchar);
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  RemoveFiles(path);
  return seconds;
}

void BM_EventLogAppend(benchmark::State& state) {
  std::string ours = TempFile("dataset.duckdb");
  std::string theirs = TempFile("appender.duckdb");
  Batches();  // built once, outside the timings
  Rows();
  double dataset_seconds = 0;
  double appender_seconds = 0;
  bool dataset_first = true;
  for (auto _ : state) {
    double layer = 0;
    if (dataset_first) {
      layer = DatasetAppend(ours);
      appender_seconds += AppenderAppend(theirs);
    } else {
      appender_seconds += AppenderAppend(theirs);
      layer = DatasetAppend(ours);
    }
    dataset_first = !dataset_first;
    dataset_seconds += layer;
    state.SetIterationTime(layer);
  }
  double rows = static_cast<double>(kRows) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(rows));
  state.counters["dataset_rows_per_s"] = rows / dataset_seconds;
  state.counters["appender_rows_per_s"] = rows / appender_seconds;
  state.counters["ratio"] = appender_seconds / dataset_seconds;  // dataset rate / appender rate
}
BENCHMARK(BM_EventLogAppend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
