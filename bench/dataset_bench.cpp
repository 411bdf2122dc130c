// Query latency of the DuckDB layer over a 10-million-row table in a dataset file.
//
// Each benchmark runs the layer and its limit, the same work written directly against DuckDB's C
// interface, in every iteration (in alternating order), and reports both times and their ratio:
//   BM_ConfinedAggregate  RunQuery (fresh locked-down in-memory session, dataset attached
//                         read-only, limits set, VARIANT rewrite) vs the same statements by hand.
//   BM_SessionAggregate   DB::Query on an open read-only session vs duckdb_query on one pinned
//                         connection.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/duckdb/confined.h"
#include "core/duckdb/db.h"
#include "core/sqlname/sqlname.h"

namespace {

using ot::duckdb::QueryMode;
using Clock = std::chrono::steady_clock;

// The table has g = range % 100, so the result is always 100 rows, the count that both sides are
// checked against. A change to the grouping has to change those checks too, and stay under the
// max_rows of the confined spec.
constexpr const char* kQuery = "SELECT g, count(*) AS n, sum(v) AS total, max(i) AS top FROM t GROUP BY g ORDER BY g";
// Set on the layer and on the direct side alike, so the ratio compares equal parallelism.
constexpr int kThreads = 4;
// Limits both sides of the confined pair; the session pair sets no memory limit on either side.
constexpr const char* kMemory = "1GB";

// The dataset file, made once per process and removed at exit.
struct Dataset {
  std::string path;
  Dataset() {
    // The process id in the name keeps benchmark processes running at the same time on separate
    // files.
    path = (std::filesystem::temp_directory_path() / ("ot-dataset-bench-" + std::to_string(::getpid()) + ".duckdb"))
               .string();
    auto ctx = ot::Context::Background();
    auto db = ot::duckdb::Open(ctx, path, false);
    if (!db) throw std::runtime_error(db.error().message());
    // Each of the 100 groups gets 100,000 rows. For i = 1234, g is 34 and v is 234 * 0.5 = 117.0;
    // the largest i in group 0 is 9,999,900.
    auto made = db->Exec(ctx,
                         "CREATE TABLE t AS SELECT range AS i, (range % 100)::INTEGER AS g, "
                         "((range % 1000) * 0.5)::DOUBLE AS v FROM range(10000000)");
    if (!made.ok()) throw std::runtime_error(made.error().message());
    // Into the database file proper: a read-only attach would otherwise replay the log each time.
    auto checkpointed = db->Exec(ctx, "CHECKPOINT");
    if (!checkpointed.ok()) throw std::runtime_error(checkpointed.error().message());
    (void)db->Close();
  }
  // Removing a path that does not exist only returns false, so it does not matter whether a log
  // file was left beside the database.
  ~Dataset() {
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".wal");
  }
};

// The file is built on the first call and shared afterwards. Both benchmarks call this ahead of
// their loops, which keeps the creation of ten million rows out of the timings.
const Dataset& TheDataset() {
  static const Dataset dataset;
  return dataset;
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The confined query's statements, run by hand on a fresh in-memory database; returns the rows read.
size_t DirectConfined(const std::string& path) {
  duckdb_database db;
  duckdb_connection conn;
  // A null path opens an in-memory database, so the dataset file is reached only through the
  // ATTACH below.
  Check(duckdb_open(nullptr, &db) == DuckDBSuccess, "open");
  Check(duckdb_connect(db, &conn) == DuckDBSuccess, "connect");
  // The order matters: ATTACH has to come before external access is switched off, which would
  // forbid opening the file, and lock_configuration has to be last because every SET after it
  // fails.
  const std::string statements[] = {
      std::string("SET memory_limit='") + kMemory + "'",
      "SET threads=" + std::to_string(kThreads),
      "ATTACH " + ot::sqlname::SQLString(path) + " AS dataset (READ_ONLY)",
      "USE dataset",
      "SET autoinstall_known_extensions=false",
      "SET autoload_known_extensions=false",
      "SET enable_external_access=false",
      "SET lock_configuration=true",
  };
  for (const std::string& statement : statements) {
    // The statement doubles as the error message. With a null result pointer there is nothing to
    // destroy afterwards.
    Check(duckdb_query(conn, statement.c_str(), nullptr) == DuckDBSuccess, statement);
  }
  duckdb_result result;
  Check(duckdb_query(conn, kQuery, &result) == DuckDBSuccess, "query");
  size_t rows = 0;
  // A null chunk ends the loop. Each chunk belongs to the caller and is destroyed here; only its
  // row count is read, so the direct side never converts values into rows of its own.
  while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
    rows += duckdb_data_chunk_get_size(chunk);
    duckdb_destroy_data_chunk(&chunk);
  }
  duckdb_destroy_result(&result);
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  return rows;
}

// Turns summed seconds into milliseconds per iteration: 0.5 s over 10 iterations gives 50 ms. The
// ratio is taken from the sums, not averaged over iterations, and a value above 1 means the layer
// is slower.
void Report(benchmark::State& state, double layer_seconds, double direct_seconds) {
  double n = static_cast<double>(state.iterations());
  state.counters["layer_ms"] = layer_seconds / n * 1e3;
  state.counters["direct_ms"] = direct_seconds / n * 1e3;
  state.counters["ratio"] = layer_seconds / direct_seconds;
}

void BM_ConfinedAggregate(benchmark::State& state) {
  const std::string& path = TheDataset().path;
  // Has to stay in step with the statements in DirectConfined: the same attach, memory limit and
  // thread count, or the ratio compares different work.
  ot::duckdb::QuerySpec spec{
      .setup = {"ATTACH " + ot::sqlname::SQLString(path) + " AS dataset (READ_ONLY)", "USE dataset"},
      .query = kQuery,
      .guard = {.memory_limit = kMemory,
                .threads = kThreads,
                .timeout = std::chrono::seconds(60),
                .max_rows = 1000,
                .lock_down = true}};
  auto ctx = ot::Context::Background();
  double layer = 0, direct = 0;
  bool layer_first = true;
  for (auto _ : state) {
    double layer_time = 0;
    auto run_layer = [&] {
      auto start = Clock::now();
      auto rows = ot::duckdb::RunQuery(ctx, spec);
      // The clock stops before the check and before the returned rows are freed.
      layer_time = std::chrono::duration<double>(Clock::now() - start).count();
      Check(rows.has_value() && rows->rows.size() == 100, "confined query");
    };
    auto run_direct = [&] {
      auto start = Clock::now();
      // The whole call is timed, so opening, attaching, setting the limits and closing the
      // database count on every iteration.
      Check(DirectConfined(path) == 100, "direct query");
      direct += std::chrono::duration<double>(Clock::now() - start).count();
    };
    if (layer_first) {
      run_layer();
      run_direct();
    } else {
      run_direct();
      run_layer();
    }
    layer_first = !layer_first;
    layer += layer_time;
    // The benchmark's own reported time is the layer's alone; the direct time shows up only in the
    // counters.
    state.SetIterationTime(layer_time);
  }
  Report(state, layer, direct);
}
// An even, fixed number of iterations lets each side go first five times, which spreads the effect
// of warm caches evenly.
BENCHMARK(BM_ConfinedAggregate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SessionAggregate(benchmark::State& state) {
  const std::string& path = TheDataset().path;
  auto ctx = ot::Context::Background();
  auto session = ot::duckdb::Open(ctx, path, true);
  Check(session.has_value(), "open session");
  Check(session->Exec(ctx, "SET threads=" + std::to_string(kThreads)).ok(), "threads");

  // Opened once, before the loop, so that, unlike in the confined pair, set-up costs stay outside
  // both timings.
  duckdb_database db;
  duckdb_connection conn;
  Check(duckdb_open(nullptr, &db) == DuckDBSuccess, "open");
  Check(duckdb_connect(db, &conn) == DuckDBSuccess, "connect");
  const std::string attach = "ATTACH " + ot::sqlname::SQLString(path) + " AS dataset (READ_ONLY)";
  // The explicit std::string around the literal gives all three elements one type, which the
  // braced list needs for its deduction.
  for (const std::string& statement : {attach, std::string("USE dataset"), "SET threads=" + std::to_string(kThreads)}) {
    Check(duckdb_query(conn, statement.c_str(), nullptr) == DuckDBSuccess, statement);
  }

  double layer = 0, direct = 0;
  bool layer_first = true;
  for (auto _ : state) {
    double layer_time = 0;
    auto run_layer = [&] {
      auto start = Clock::now();
      auto rows = session->Query(ctx, QueryMode::kAsWritten, kQuery);
      layer_time = std::chrono::duration<double>(Clock::now() - start).count();
      Check(rows.has_value() && rows->rows.size() == 100, "session query");
    };
    auto run_direct = [&] {
      auto start = Clock::now();
      duckdb_result result;
      Check(duckdb_query(conn, kQuery, &result) == DuckDBSuccess, "query");
      size_t rows = 0;
      while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
        rows += duckdb_data_chunk_get_size(chunk);
        duckdb_destroy_data_chunk(&chunk);
      }
      duckdb_destroy_result(&result);
      // Fetching the chunks and destroying the result are inside the timing; the row check is not.
      direct += std::chrono::duration<double>(Clock::now() - start).count();
      Check(rows == 100, "direct query");
    };
    if (layer_first) {
      run_layer();
      run_direct();
    } else {
      run_direct();
      run_layer();
    }
    layer_first = !layer_first;
    layer += layer_time;
    state.SetIterationTime(layer_time);
  }
  Report(state, layer, direct);
  duckdb_disconnect(&conn);
  duckdb_close(&db);
}
BENCHMARK(BM_SessionAggregate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
