// Event projections over a dataset of about 2,000,000 event-log rows (10,000 entities, 200
// turns), each beside a hand-written DuckDB statement that computes the same answer on the same
// file in the same confined session kind, and the ratio of the two:
//   BM_CountByState      the aggregate "count by state" vs a direct per-turn GROUP BY
//   BM_GlobalSnapshot    one last-write-wins slot (instance_id -> state) vs a direct statement
//   BM_EntityTimeline    one plain and one ref: slot; the time per grid cell is reported
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/duckdb/db.h"
#include "core/engine/model/logs.h"
#include "core/experiment/native_dataset.h"
#include "core/sqlname/sqlname.h"
#include "features/animation/animation.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace an = ot::animation;

// Builds the database file in its constructor and deletes it in its destructor. The connection
// used for building is closed at the end of the constructor; the benchmarks then reach the data
// through the path alone.
struct Dataset {
  std::string path;
  Dataset() {
    // The process id keeps two runs at the same time from sharing a file.
    path = (std::filesystem::temp_directory_path() / ("ot-projection-bench-" + std::to_string(::getpid()) + ".duckdb"))
               .string();
    auto ctx = ot::Context::Background();
    auto db = ot::duckdb::Open(ctx, path, false);
    if (!db) throw std::runtime_error(db.error().message());
    std::string columns;
    // The table follows the engine's own column list, but the inserts below name no columns and
    // rely on position. Adding, removing or moving a column there means changing both SELECT lists
    // here.
    for (const auto& c : ot::model::EventLogColumns()) {
      if (!columns.empty()) columns += ", ";
      columns += ot::sqlname::QuoteColumn(c.Name) + " " + std::string(c.Type);
    }
    // Run in order: the table, 10,000 rows for turn 0, then 199 turns of 10,000 rows, as range(1,
    // 200) leaves out 200. The sequence number t * 10000 + e is unique and rises with the turn:
    // turn 1, entity 2 gets 10,002, and since 1 + 2 is divisible by 3 that row is a transition.
    for (const std::string& sql :
         {"CREATE TABLE event_log (" + columns + ")",
          // Turn 0 creates every entity (owners E0..E99 referenced by the rest); each later turn
          // gives each entity one transition or one update.
          std::string("INSERT INTO event_log SELECT 1, 0, 0, e, NULL, 'Customer', 'E' || e, 'entity_created', NULL, "
                      "NULL, NULL, NULL, 'idle', json_object('level', e % 7), MAP {'owner': 'E' || (e % 100)}, "
                      "NULL, NULL FROM range(10000) r(e)"),
          std::string("INSERT INTO event_log SELECT 1, t, 0, t * 10000 + e, NULL, 'Customer', 'E' || e, CASE WHEN "
                      "(t + e) % 3 = 0 THEN 'transition' ELSE 'update' END, NULL, 'go', NULL, CASE (t + e) % 3 "
                      "WHEN 0 THEN 'busy' ELSE 'idle' END, CASE WHEN (t + e) % 3 = 0 THEN 'idle' END, "
                      "json_object('level', (t * e) % 7), NULL, NULL, NULL FROM range(1, 200) a(t), range(10000) "
                      "r(e)")}) {
      if (auto done = db->Exec(ctx, sql); !done.ok()) throw std::runtime_error(done.error().message());
    }
    (void)db->Close();
  }
  ~Dataset() { std::filesystem::remove(path); }
};

// The file is built on the first call and removed at normal process exit, when the static is
// destroyed.
const Dataset& Data() {
  static Dataset d;
  return d;
}

// Times the request and the direct statement one after the other in each iteration and reports
// their averages. The library's own time covers both together, so the counters are the figures to
// read. A cells value of 0 means there is no cost per cell.
void Compare(benchmark::State& state, const std::string& request, const std::string& direct, int64_t cells) {
  // The same query function serves both sides, so session costs weigh on both. Calling Data()
  // here, ahead of the loop, keeps building the file out of the timings.
  auto query = ot::experiment::NativeDataset().Confined(Data().path);
  an::ProjectionDataset ds{.Query = query, .EventLog = true};
  auto projection = an::DecodeProjection(request);
  if (!projection) throw std::runtime_error(projection.error().message());
  double ours = 0, limit = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = an::ProjectEvents(ds, *projection);
    if (!r) throw std::runtime_error(r.error().message());
    // Encoding the result counts as part of the projection's time; the direct side ends once its
    // rows are fetched.
    benchmark::DoNotOptimize(an::EncodeResult(*r));
    auto t1 = Clock::now();
    auto rows = query(ot::Context::Background(), an::kMaxProjectionTableRows, direct, {});
    if (!rows) throw std::runtime_error(rows.error().message());
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    limit += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["projection_s"] = ours / state.iterations();
  state.counters["direct_s"] = limit / state.iterations();
  // Total over total, so the iteration count cancels. A value above 1 means the projection took
  // longer than the direct statement.
  state.counters["ratio"] = ours / limit;
  if (cells > 0) state.counters["us_per_cell"] = ours / state.iterations() / cells * 1e6;
}

// The direct statement takes each entity's last state in a turn by seq, carries it forward over
// turns where it is null, and then counts entities by turn and state.
void BM_CountByState(benchmark::State& state) {
  Compare(state, R"({"aggregates":[{"name":"n","over":"Customer","agg":"count","group_by":"state"}]})",
          "WITH s AS (SELECT instance_id, turn, arg_max(coalesce(to_state, from_state), seq) AS st FROM event_log "
          "GROUP BY ALL), g AS (SELECT s.turn, st FROM s), c AS (SELECT turn, st, count(*) AS n FROM (SELECT turn, "
          "last_value(st IGNORE NULLS) OVER (PARTITION BY instance_id ORDER BY turn) AS st FROM s) GROUP BY ALL) "
          "SELECT 'n', st, turn, CAST(n AS DOUBLE) FROM c ORDER BY st, turn",
          0);
}

// Steps are numbered from 0, so step <= 10000 keeps 10,001 of them: the 10,000 rows of turn 0 and
// the first of turn 1. The direct statement joins each step to itself and all earlier ones, about
// 50 million pairs, which makes it heavy.
void BM_GlobalSnapshot(benchmark::State& state) {
  Compare(
      state,
      R"({"shape":"global-snapshot","frame":[{"name":"s","from":"state","accumulate":"last-write-wins","key":"instance_id"}]})",
      "WITH ev AS (SELECT row_number() OVER (ORDER BY turn, seq) - 1 AS step, instance_id, coalesce(to_state, "
      "from_state) AS st FROM event_log QUALIFY step <= 10000), c AS (SELECT f.step, x.instance_id, arg_max(x.st, "
      "x.step) AS st FROM ev f JOIN ev x ON x.step <= f.step GROUP BY ALL) SELECT step, json_group_object(instance_id, "
      "st) FROM c GROUP BY step ORDER BY step",
      0);
}

// The direct statement picks entities by their lowest seq, E0 onwards, and takes the level from
// the row with the highest seq in each turn. With 10,000 cells, us_per_cell is 100 times the
// projection's seconds per iteration.
void BM_EntityTimeline(benchmark::State& state) {
  // 10,000 rows hold 25 entities of 200 turns and two slots.
  Compare(
      state,
      R"({"shape":"entity-timeline","frame":[{"name":"level","from":"detail:level"},{"name":"owner level","from":"ref:owner.level"}]})",
      "WITH e AS (SELECT instance_id AS id, min(seq) AS o FROM event_log GROUP BY 1 ORDER BY 2 LIMIT 26), v AS "
      "(SELECT instance_id AS id, turn, arg_max(fields->'level', seq) AS lv FROM event_log WHERE instance_id IN "
      "(SELECT id FROM e) GROUP BY ALL) SELECT id, turn, lv FROM v ORDER BY id, turn",
      25 * 200 * 2);
}

// Iteration counts are fixed because a single pass is long; the library would otherwise choose its
// own.
BENCHMARK(BM_CountByState)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GlobalSnapshot)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EntityTimeline)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
