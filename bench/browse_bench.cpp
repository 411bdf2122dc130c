// The browse views of the experiment facade beside their limits.
//
//   instances  ReadInstances on the live store of 1,000,000 accounts with a catalog-label filter
//              ("gold", a case-insensitive substring of the label) and a float predicate
//              (balance >= 100): one pass over the machine's entities, the first page of 100
//              exported
//   hand loop  the same pass written by hand over the same store columns through the live frame
//              (state, float cell, catalog index into a yes/no list of labels made once), the
//              same 100 entities exported
//   events     ReadEvents of a page of 100 with an event-name filter over an event log of
//              10,000,000 rows (count and page)
//   direct     the same two statements with the same bound arguments run through core/duckdb on
//              a session kept open, with DuckDB's default threads and with one thread (the open
//              dataset's own setting)
// Each benchmark times the view and its limit in every iteration. Counters: matched,
// instances_ms, hand_ms, x_hand (instances over hand loop; goal at most 2), events_ms, direct_ms,
// x_direct (events over direct), direct1_ms, x_direct1 (events over direct with one thread).
//
// OT_BENCH_SCALE (a number, default 1) scales the population and the event log, for quick runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/duckdb/db.h"
#include "core/engine/compile/compile.h"
#include "core/engine/model/catalog.h"
#include "core/experiment/experiment.h"
#include "core/experiment/native_dataset.h"
#include "core/experiment/text_case.h"
#include "core/sqlname/sqlname.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ot::Context;
namespace experiment = ot::experiment;

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

double Scale() {
  const char* s = std::getenv("OT_BENCH_SCALE");
  return s == nullptr ? 1.0 : std::max(1e-6, std::atof(s));
}

std::shared_ptr<const ot::model::Config> Scenario(int64_t population) {
  auto r = ot::compile::Compile(
      ot::compile::FileSource{.Path = std::string(OT_BENCH_SCENARIOS_DIR) + "/browse.yaml",
                              .Parameters = {{"population", std::to_string(std::max<int64_t>(1, population))}}});
  Check(r.Config != nullptr && !r.HasError, "compiling browse.yaml: " + ot::compile::Join(r.Issues));
  return r.Config;
}

struct Fixture {
  fs::path root;
  std::shared_ptr<const ot::model::Config> cfg;
  std::unique_ptr<experiment::Experiment> live;    // the store of the accounts
  std::unique_ptr<experiment::Experiment> events;  // a facade over the large event log
  int64_t eventRows = 0;

  Fixture() {
    root = fs::temp_directory_path() / ("ot-browse-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const double scale = Scale();
    cfg = Scenario(static_cast<int64_t>(std::llround(1'000'000 * scale)));
    auto options = [&](std::string id, experiment::Population population, bool event_log) {
      return experiment::Options{.Config = cfg,
                                 .Population = std::move(population),
                                 .Root = root.string(),
                                 .ScenarioID = "s",
                                 .ExperimentID = std::move(id),
                                 .EventLog = event_log};
    };
    auto e = experiment::New(options("live", experiment::Seeded{}, false), experiment::NativeDataset());
    Check(e.ok(), e ? "" : e.error().message());
    live = std::move(*e);
    Check(live->Run(Context::Background(), 1, std::nullopt, 0).ok(), "run");
    Check(live->Wait(Context::Background()).ok(), "wait");

    // The event log: a facade's file, filled with generated rows, then opened again.
    auto first = experiment::New(options("events", experiment::Seeded{}, true), experiment::NativeDataset());
    Check(first.ok(), first ? "" : first.error().message());
    const std::string path = (*first)->DuckDBPath();
    Check((*first)->Close().ok(), "close");
    first->reset();
    eventRows = static_cast<int64_t>(std::llround(10'000'000 * scale));
    {
      auto db = ot::duckdb::Open(Context::Background(), path, false);
      Check(db.ok(), db ? "" : db.error().message());
      auto s = db->Exec(Context::Background(),
                        "INSERT INTO event_log (run_id, turn, \"partition\", seq, timestamp, entity_type, instance_id, "
                        "action_type, event_name, from_state, to_state) SELECT 1, i // 100000, 0, i, TIMESTAMP "
                        "'2024-05-01' + to_days(CAST(i // 100000 AS INTEGER)), 'Account', 'Account-' || lpad(CAST(i % "
                        "1000000 + 1 AS VARCHAR), 8, '0'), 'transition', CASE WHEN i % 10 = 0 THEN 'open' ELSE "
                        "'close' END, 'idle', 'busy' FROM range(" +
                            std::to_string(eventRows) + ") t(i); CHECKPOINT");
      Check(s.ok(), s.ok() ? "" : s.error().message());
      Check(db->Close().ok(), "close");
    }
    auto again = experiment::New(options("events", experiment::Restored{}, true), experiment::NativeDataset());
    Check(again.ok(), again ? "" : again.error().message());
    events = std::move(*again);
  }
  ~Fixture() {
    if (live) (void)live->Close();
    if (events) (void)events->Close();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Made at the first benchmark and closed by main once all have run: a facade closed during the
// process's exit would close its DuckDB database after DuckDB's thread-local state is gone.
std::unique_ptr<Fixture> shared;

Fixture& Shared() {
  if (!shared) shared = std::make_unique<Fixture>();
  return *shared;
}

const experiment::InstanceFilters kFilters{
    .Predicates = {{"item", experiment::FilterEq, "gold"}, {"balance", experiment::FilterGte, "100"}}};

// One ReadInstances page; the number of matching entities.
int64_t ReadInstancesOnce(Fixture& f) {
  auto page = f.live->ReadInstances("Account", 0, 100, kFilters, false);
  Check(page.ok(), page ? "" : page.error().message());
  benchmark::DoNotOptimize(page->Instances.data());
  return page->Total;
}

// The same pass written by hand over the store columns.
int64_t HandLoopOnce(Fixture& f) {
  const ot::model::StateMachine& m = *f.cfg->GetStateMachine("Account");
  const ot::model::FieldIdx item = m.FieldIndex.at("item");
  const ot::model::FieldIdx balance = m.FieldIndex.at("balance");
  // The labels that match, made once per call as the filters are.
  std::vector<bool> gold;
  const ot::model::Catalog& goods = f.cfg->Catalogs->at("goods");
  for (size_t i = 0; i < goods.Entries.size(); ++i) {
    gold.push_back(experiment::lowerText(ot::model::ResolveCatalogValue(f.cfg->Catalogs.get(), static_cast<int64_t>(i),
                                                                        m.Fields[static_cast<size_t>(item)]))
                       .find("gold") != std::string::npos);
  }
  const ot::store::Frame live = f.live->Store()->Frame(ot::model::Frame::kLive);
  std::vector<ot::store::FieldExport> page;
  int64_t n = 0;
  live.ForEach("Account", [&](ot::model::EntityHandle h, const ot::store::ArchetypeView& v) {
    const ot::model::State* s = live.State(h);
    const int64_t i = live.Int(v, item);
    if (s == nullptr || live.Float(v, balance) < 100 || i < 0 || static_cast<size_t>(i) >= gold.size() ||
        !gold[static_cast<size_t>(i)]) {
      return;
    }
    if (n < 100) page.push_back(*f.live->Store()->ExportFields(h, false));
    ++n;
  });
  benchmark::DoNotOptimize(page.data());
  return n;
}

int64_t ReadEventsOnce(Fixture& f) {
  auto page = f.events->ReadEvents(0, 100, experiment::OldestFirst, {.EventName = "open"});
  Check(page.ok(), page ? "" : page.error().message());
  benchmark::DoNotOptimize(page->Events.data());
  return page->Total;
}

// The count and the page statement of ReadEvents with the same arguments, on a session kept open.
int64_t DirectSQLOnce(ot::duckdb::DB& db) {
  const std::vector<ot::duckdb::Value> args{ot::duckdb::Value(std::string("open")),
                                            ot::duckdb::Value(std::string("open"))};
  const std::vector<ot::duckdb::Value> page_args{args[0], args[1], ot::duckdb::Value(int64_t{100}),
                                                 ot::duckdb::Value(int64_t{0})};
  auto counted = db.Query(Context::Background(), ot::duckdb::QueryMode::kAsWritten,
                          "SELECT count(*) FROM event_log WHERE (event_name = ? OR message_name = ?)", args);
  Check(counted.ok(), counted ? "" : counted.error().message());
  auto rows = db.Query(
      Context::Background(), ot::duckdb::QueryMode::kAsWritten,
      "SELECT turn, \"partition\", seq, timestamp, entity_type, instance_id, action_type,\n"
      "\toperator, event_name, message_name, from_state, to_state,\n"
      "\tCAST(CAST(fields AS JSON) AS VARCHAR) AS fields, CAST(to_json(reference_ids) AS VARCHAR) AS reference_ids,\n"
      "\ttarget_entity_type, target_instance_id\n"
      "FROM event_log WHERE (event_name = ? OR message_name = ?) ORDER BY turn, \"partition\", seq LIMIT ? OFFSET ?",
      page_args);
  Check(rows.ok(), rows ? "" : rows.error().message());
  benchmark::DoNotOptimize(rows->rows.data());
  return std::get<int64_t>(counted->rows.at(0).at(0).data);
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_Instances(benchmark::State& state) {
  Fixture& f = Shared();
  double facade = 0, hand = 0;
  int64_t matched = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    matched = ReadInstancesOnce(f);
    facade += Seconds(t0);
    t0 = Clock::now();
    Check(HandLoopOnce(f) == matched, "the hand loop matched another number");
    hand += Seconds(t0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["instances_ms"] = facade / n * 1e3;
  state.counters["hand_ms"] = hand / n * 1e3;
  state.counters["x_hand"] = facade / hand;
}

void BM_Events(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string copy = (f.root / "direct.duckdb").string();
  if (!fs::exists(copy)) Check(f.events->CopyDataset(copy).ok(), "copy");
  auto db = ot::duckdb::Open(Context::Background(), copy, false);
  Check(db.ok(), db ? "" : db.error().message());
  // The open dataset reads with one thread; the same limit with one thread too.
  auto single = ot::duckdb::Open(Context::Background(), copy, true);
  Check(single.ok(), single ? "" : single.error().message());
  Check(single->Exec(Context::Background(), "ATTACH " + ot::sqlname::SQLString(copy) +
                                                " AS copy (READ_ONLY); USE copy; SET threads = 1")
            .ok(),
        "attach");
  double facade = 0, direct = 0, direct1 = 0;
  int64_t matched = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    matched = ReadEventsOnce(f);
    facade += Seconds(t0);
    t0 = Clock::now();
    Check(DirectSQLOnce(*db) == matched, "the direct SQL counted another number");
    direct += Seconds(t0);
    t0 = Clock::now();
    Check(DirectSQLOnce(*single) == matched, "the direct SQL counted another number");
    direct1 += Seconds(t0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(f.eventRows);
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["events_ms"] = facade / n * 1e3;
  state.counters["direct_ms"] = direct / n * 1e3;
  state.counters["x_direct"] = facade / direct;
  state.counters["direct1_ms"] = direct1 / n * 1e3;
  state.counters["x_direct1"] = facade / direct1;
}

}  // namespace

BENCHMARK(BM_Instances)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Events)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  shared.reset();
  benchmark::Shutdown();
  return 0;
}
