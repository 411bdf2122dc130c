// A run through the experiment facade against the same engine run logging into memory.
//
// Each iteration compiles nothing and seeds outside the timing. It times, on the 1,000,000-entity
// SIRS scenario (bench/scenarios/sirs_by_age.yaml):
//   facade   10 turns through Experiment::Run with the event log going into the dataset, until
//            Wait returns (run record, appends, drain, the end-of-run sync)
//   memory   the same seeded engine run (NewExperiment, SeedAll, Run) with its event log going to
//            the in-memory sink
//   sync     a run of 0 turns through the facade: the end-of-run sync on its own (the machine
//            table of 1,000,000 rows rewritten, then CHECKPOINT) with its run record
//   appender DuckDB's own appender writing the same rows into the same table of a fresh file,
//            row by row, then CHECKPOINT
//   insert   the memory run's event-log batches appended to a fresh dataset and drained: what the
//            dataset's writer spends on the rows the facade's run hands it
// Counters: facade_steps/s, memory_steps/s, x_memory (facade time over memory time; goal at most
// 1.5), events (event-log rows per run), insert_ms, sync_ms, appender_ms, x_appender (sync time
// over appender time).
//
// Beside it, on the same scenario after 2 turns:
//   persist  Experiment::Persist (staging, the engine's files, the zip, the dataset's record),
//            limit: runtime::WriteCheckpoint of the same run into a plain folder (x_write)
//   load     Experiment::LoadCheckpoint of that archive after one more turn (extraction, restore,
//            rewind of the dataset, the end sync), limit: runtime::ReadCheckpoint of the plain
//            folder (x_read); goal at most 1.5 each
//
// OT_BENCH_SCALE (a number, default 1) scales the population, for quick runs.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/arrow/array.h"
#include "base/log/log.h"
#include "core/dataset/dataset.h"
#include "core/engine/compile/compile.h"
#include "core/engine/export/arrowexport/arrowexport.h"
#include "core/engine/model/logs.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/checkpoint/run_checkpoint.h"
#include "core/engine/seed/seed.h"
#include "core/engine/telemetry/memory_sink.h"
#include "core/experiment/experiment.h"
#include "core/experiment/native_dataset.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ot::Context;

constexpr int64_t kTurns = 10;

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::shared_ptr<const ot::model::Config> Scenario() {
  const char* s = std::getenv("OT_BENCH_SCALE");
  const double scale = s == nullptr ? 1.0 : std::max(1e-6, std::atof(s));
  const auto population = static_cast<int64_t>(std::llround(1'000'000 * scale));
  auto r = ot::compile::Compile(
      ot::compile::FileSource{.Path = std::string(OT_BENCH_SCENARIOS_DIR) + "/sirs_by_age.yaml",
                              .Parameters = {{"population", std::to_string(std::max<int64_t>(1, population))}}});
  Check(r.Config != nullptr && !r.HasError, "compiling sirs_by_age.yaml: " + ot::compile::Join(r.Issues));
  return r.Config;
}

// The rows of the machine table as the facade writes them, appended row by row into `table` of a
// fresh file that has the same columns, then checkpointed; returns the seconds.
double AppendWithAppender(const std::string& path, const std::string& source, const ot::runtime::Experiment& sim) {
  duckdb_database db;
  duckdb_connection conn;
  Check(duckdb_open(path.c_str(), &db) == DuckDBSuccess, "open");
  Check(duckdb_connect(db, &conn) == DuckDBSuccess, "connect");
  auto exec = [&](const std::string& sql) {
    duckdb_result res;
    const bool ok = duckdb_query(conn, sql.c_str(), &res) == DuckDBSuccess;
    std::string err = ok ? "" : duckdb_result_error(&res);
    duckdb_destroy_result(&res);
    Check(ok, sql + ": " + err);
  };
  exec("SET threads = 1");
  exec("ATTACH '" + source + "' AS src (READ_ONLY)");
  exec("CREATE TABLE person AS SELECT * FROM src.main.person LIMIT 0");
  exec("DETACH src");
  auto reader = ot::arrowexport::Reader(
      ot::arrowexport::MachineRows{.Arch = sim.Store->Archetype(0), .Rows = ot::arrowexport::AllActive{}},
      {.Config = sim.Config.get()});
  Check(reader.ok(), "reader");
  std::vector<ot::arrow::RecordBatchPtr> batches;
  while ((*reader)->Next()) batches.push_back((*reader)->RecordBatch());

  const auto start = Clock::now();
  duckdb_appender appender;
  Check(duckdb_appender_create(conn, nullptr, "person", &appender) == DuckDBSuccess, "appender");
  for (const auto& b : batches) {
    for (int64_t r = 0; r < b->num_rows(); ++r) {
      for (size_t c = 0; c < b->num_columns(); ++c) {
        const ot::arrow::ArrayPtr& a = b->column(c);
        if (!ot::arrow::ArrayView(a).IsValid(r)) {
          duckdb_append_null(appender);
        } else if (ot::arrow::Int64Array::Accepts(*a->type)) {
          duckdb_append_int64(appender, ot::arrow::Int64Array(a).Value(r));
        } else if (ot::arrow::Int32Array::Accepts(*a->type)) {
          duckdb_append_int32(appender, ot::arrow::Int32Array(a).Value(r));
        } else if (ot::arrow::Float64Array::Accepts(*a->type)) {
          duckdb_append_double(appender, ot::arrow::Float64Array(a).Value(r));
        } else if (ot::arrow::StringArray::Accepts(*a->type)) {
          const std::string_view v = ot::arrow::StringArray(a).Value(r);
          duckdb_append_varchar_length(appender, v.data(), v.size());
        } else if (ot::arrow::DictionaryArray::Accepts(*a->type)) {
          const std::string_view v = ot::arrow::DictionaryArray(a).Value(r);
          duckdb_append_varchar_length(appender, v.data(), v.size());
        } else {
          throw std::runtime_error("appender: a column type the bench does not write");
        }
      }
      Check(duckdb_appender_end_row(appender) == DuckDBSuccess, "end row");
    }
  }
  Check(duckdb_appender_destroy(&appender) == DuckDBSuccess, "appender close");
  exec("CHECKPOINT");
  const double seconds = Since(start);
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  return seconds;
}

// The batches appended to the event log of a fresh dataset and drained; returns the seconds.
double InsertEvents(const std::string& path, const ot::model::Config& cfg,
                    const std::vector<ot::arrow::RecordBatchPtr>& batches) {
  ot::dataset::Declared columns;
  for (const ot::model::LogColumn& c : ot::model::EventLogColumns()) {
    columns.columns.push_back({std::string(c.Name), std::string(c.Type), c.NotNull});
  }
  ot::dataset::TableDef log;
  log.table = {"main", "event_log"};
  log.columns = columns;
  log.turn_column = "turn";
  ot::dataset::Options options;
  options.tables = {log};
  options.existing = ot::dataset::ExistingFile::kReplaceExisting;
  auto ds = ot::dataset::Dataset::Open(path, &cfg, options);
  Check(ds.ok(), ds ? "" : ds.error().message());
  const auto start = Clock::now();
  for (const auto& b : batches) (*ds)->Append({"main", "event_log"}, b);
  Check((*ds)->Drain().ok(), "drain");
  const double seconds = Since(start);
  Check((*ds)->Close().ok(), "close");
  return seconds;
}

void BM_FacadeRunAgainstMemory(benchmark::State& state) {
  ot::log::Default().SetMinLevel(ot::log::Level::kWarn);
  const auto cfg = Scenario();
  const fs::path root = fs::temp_directory_path() / ("ot-experiment-bench-" + std::to_string(::getpid()));
  double facade = 0, memory = 0, sync = 0, appender = 0, insert = 0;
  int64_t events = 0;
  int64_t facadeSteps = 0, memorySteps = 0;
  int iteration = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    const std::string experimentID = "e" + std::to_string(iteration++);
    // The facade, seeded untimed.
    auto made = ot::experiment::New({.Config = cfg,
                                     .Population = ot::experiment::Seeded{},
                                     .Root = root.string(),
                                     .ScenarioID = "sirs",
                                     .ExperimentID = experimentID,
                                     .EventLog = true},
                                    ot::experiment::NativeDataset());
    Check(made.ok(), made ? "" : made.error().message());
    auto& e = *made;
    auto start = Clock::now();
    Check(e->Run(Context::Background(), kTurns, std::nullopt, 0).ok(), "run");
    Check(e->Wait(Context::Background()).ok() && !e->Err(), "facade run");
    facade += Since(start);
    facadeSteps += e->Sim()->StepCount();

    start = Clock::now();
    Check(e->Run(Context::Background(), 0, std::nullopt, 0).ok(), "sync run");
    Check(e->Wait(Context::Background()).ok() && !e->Err(), "sync run");
    sync += Since(start);
    const std::string source = e->DuckDBPath();
    Check(e->Close().ok(), "close");

    appender += AppendWithAppender((root / "appender.duckdb").string(), source, *e->Sim());

    // The same engine run into memory.
    auto sim = ot::runtime::NewExperiment(cfg, {});
    Check(ot::seed::SeedAll(sim->SeedCreator(), {}, 0, 0).ok(), "seeding");
    auto sink = std::make_shared<ot::telemetry::MemorySink>();
    sim->ConfigureRunOutputs({.Sink = sink, .RunID = 1, .Event = true});
    start = Clock::now();
    Check(sim->Run(Context::Background(), kTurns, std::nullopt).ok(), "memory run");
    memory += Since(start);
    memorySteps += sim->StepCount();
    const auto batches = sink->Batches(ot::telemetry::EventLog{});
    for (const auto& b : batches) events += b->num_rows();
    insert += InsertEvents((root / "insert.duckdb").string(), *cfg, batches);
  }
  fs::remove_all(root);
  state.counters["facade_steps/s"] = static_cast<double>(facadeSteps) / facade;
  state.counters["memory_steps/s"] = static_cast<double>(memorySteps) / memory;
  state.counters["x_memory"] =
      (facade / static_cast<double>(facadeSteps)) / (memory / static_cast<double>(memorySteps));
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  state.counters["insert_ms"] = 1000 * insert / static_cast<double>(state.iterations());
  state.counters["sync_ms"] = 1000 * sync / static_cast<double>(state.iterations());
  state.counters["appender_ms"] = 1000 * appender / static_cast<double>(state.iterations());
  state.counters["x_appender"] = sync / appender;
}
BENCHMARK(BM_FacadeRunAgainstMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// Persist and LoadCheckpoint (with the rewind of the dataset) of the facade's run beside the
// engine's own WriteCheckpoint and ReadCheckpoint of the same run into a plain folder.
void BM_CheckpointsAgainstEngine(benchmark::State& state) {
  ot::log::Default().SetMinLevel(ot::log::Level::kWarn);
  const auto cfg = Scenario();
  const fs::path root = fs::temp_directory_path() / ("ot-experiment-bench-cp-" + std::to_string(::getpid()));
  double persist = 0, load = 0, write = 0, read = 0;
  int iteration = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    const std::string experimentID = "e" + std::to_string(iteration++);
    auto made = ot::experiment::New({.Config = cfg,
                                     .Population = ot::experiment::Seeded{},
                                     .Root = root.string(),
                                     .ScenarioID = "sirs",
                                     .ExperimentID = experimentID,
                                     .ScenarioName = "sirs"},
                                    ot::experiment::NativeDataset());
    Check(made.ok(), made ? "" : made.error().message());
    auto& e = *made;
    fs::copy_file(std::string(OT_BENCH_SCENARIOS_DIR) + "/sirs_by_age.yaml", fs::path(e->Dir()) / cfg->SourceFilename);
    Check(e->Run(Context::Background(), 2, std::nullopt, 0).ok(), "run");
    Check(e->Wait(Context::Background()).ok() && !e->Err(), "facade run");

    auto start = Clock::now();
    auto saved = e->Persist();
    persist += Since(start);
    Check(saved.ok(), saved ? "" : saved.error().message());

    const fs::path plain = root / "plain";
    start = Clock::now();
    Check(ot::runtime::WriteCheckpoint(e->Sim(), plain.string()).ok(), "write checkpoint");
    write += Since(start);

    Check(e->Run(Context::Background(), 1, std::nullopt, 0).ok(), "run");
    Check(e->Wait(Context::Background()).ok() && !e->Err(), "facade run");
    start = Clock::now();
    const ot::Status loaded = e->LoadCheckpoint(saved->CheckpointID);
    load += Since(start);
    Check(loaded.ok(), loaded.ok() ? "" : loaded.error().message());

    start = Clock::now();
    auto restored = ot::runtime::ReadCheckpoint(plain.string(), cfg);
    read += Since(start);
    Check(restored.ok(), restored ? "" : restored.error().message());
    Check(e->Close().ok(), "close");
  }
  fs::remove_all(root);
  const double n = static_cast<double>(state.iterations());
  state.counters["persist_ms"] = 1000 * persist / n;
  state.counters["write_ms"] = 1000 * write / n;
  state.counters["x_write"] = persist / write;
  state.counters["load_ms"] = 1000 * load / n;
  state.counters["read_ms"] = 1000 * read / n;
  state.counters["x_read"] = load / read;
}
BENCHMARK(BM_CheckpointsAgainstEngine)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
