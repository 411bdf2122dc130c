// Runs of an experiment: the background task, its outcome and records, the lock and closing.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "core/engine/seed/seed.h"
#include "core/engine/telemetry/memory_sink.h"
#include "core/experiment/experiment_testing.h"
#include "core/experiment/run_dataset.h"

namespace ot::experiment {
namespace {

using namespace std::chrono_literals;
using testing::CompileTestdata;
using testing::Hooks;
using testing::MustNew;
using testing::QueryFile;
using testing::Workbench;

// Drives the facade through whole runs and checks what it answers in memory against what the
// dataset file holds after Close. Hooks on the dataset backend park a run, make its drain fail or
// act in the middle of a read, so that the locking can be observed at a known point. Run returns
// before its work is done, so a test calls Wait, or a call that needs the lock, before it looks at
// results. Files are queried after the facade that wrote them is closed.
std::string ErrText(const Experiment& e) { return e.Err() ? e.Err()->message() : ""; }

// A timeout shows only that the call had not returned within 100 ms. The futures must come from
// std::launch::async, as a deferred one would never report a timeout.
template <class F>
bool StillWaiting(std::future<F>& f) {
  return f.wait_for(100ms) == std::future_status::timeout;
}

TEST(Run, ReturnsAtOnceAndRecordsTheRunWhenItEnds) {
  Workbench wb;
  auto hooks = std::make_shared<Hooks>();
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")), testing::HookedBackend(hooks));
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Wait(Context::Background()).ok());  // a new facade's signal is complete
  EXPECT_TRUE(e->Done()->IsCompleted());

  // The gate parks the run at its drain, with the write lock held. Once AwaitReached returns, the
  // checks below see a run that is certainly in progress until Open.
  hooks->drainGate.Arm();
  ASSERT_TRUE(e->Run(Context::Background(), 5, std::nullopt, 0).ok());
  hooks->drainGate.AwaitReached();
  EXPECT_EQ(e->Status(), Status::kRunning);
  EXPECT_FALSE(e->TryHold().second);
  EXPECT_FALSE(e->TryClose().first);
  EXPECT_FALSE(e->Done()->IsCompleted());
  // Err and Progress take the shared lock and block here, so they need threads of their own;
  // called directly they would hang the test before it opens the gate.
  auto err = std::async(std::launch::async, [&] { return e->Err(); });
  auto progress = std::async(std::launch::async, [&] { return e->Progress(); });
  // A cancelled context returns before the lock.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel(std::nullopt);
  // The gate is still shut, so this call would hang if the context were checked after taking the
  // lock.
  EXPECT_TRUE(ot::Is(e->Run(ctx, 1, std::nullopt, 0).error(), ErrCanceled));
  // Wait with a context that ends first.
  auto [short_ctx, short_cancel] = Context::WithTimeout(Context::Background(), 50ms);
  // Only the wait ends at the deadline; the run goes on and can be waited for again.
  EXPECT_TRUE(ot::Is(e->Wait(short_ctx).error(), ErrDeadlineExceeded));
  short_cancel(std::nullopt);
  // A second run waits for the first.
  auto second = std::async(std::launch::async, [&] { return e->Run(Context::Background(), 1, std::nullopt, 0); });
  EXPECT_TRUE(StillWaiting(err));
  EXPECT_TRUE(StillWaiting(progress));
  EXPECT_TRUE(StillWaiting(second));
  hooks->drainGate.Open();
  EXPECT_EQ(err.get(), std::nullopt);
  // At least 5, not exactly 5: the second run may get the lock before this reader does, and then
  // the turn is already 6.
  EXPECT_EQ(progress.get().Turn >= 5, true);
  ASSERT_TRUE(second.get().ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  EXPECT_EQ(e->Status(), Status::kReady) << ErrText(*e);
  // Turns add up over runs: 5 from the first and 1 from the second.
  EXPECT_EQ(e->RunResult().first, 6);
  const uint64_t seed = e->Seed();
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());

  // Each run starts at the turn where the one before it ended: run 1 covers 0 to 5, run 2 covers 5
  // to 6.
  EXPECT_EQ(
      QueryFile(path, "SELECT run_id, start_turn, end_turn, seed, status, parameters FROM ot.runs ORDER BY 1"),
      (std::vector<std::string>{"1|0|5|" + std::to_string(seed) + "|\"completed\"|\"{\\\"a\\\":0.5,\\\"b\\\":2}\"",
                                "2|5|6|" + std::to_string(seed) + "|\"completed\"|\"{\\\"a\\\":0.5,\\\"b\\\":2}\""}));
  // The second run's sync moved this on to 6, the turn the tables now stand at.
  EXPECT_EQ(QueryFile(path, "SELECT value FROM ot.meta WHERE key = 'synced_turn'"),
            (std::vector<std::string>{"\"6\""}));
  EXPECT_EQ(QueryFile(path, "SELECT DISTINCT run_id FROM main.event_log WHERE turn <= 5"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM main.cow"), (std::vector<std::string>{"20"}));
}

TEST(Run, WithoutParametersTheRunRecordsNull) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("fleet.yaml")));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 1, std::nullopt, 0).ok());
  const std::string path = e->DuckDBPath();
  // No Wait is needed before this: Close takes the write lock, which the run task gives up only
  // after recording the run.
  ASSERT_TRUE(e->Close().ok());
  EXPECT_EQ(QueryFile(path, "SELECT parameters IS NULL FROM ot.runs"), (std::vector<std::string>{"true"}));
}

TEST(Run, OutcomesOfFailuresAndRefusals) {
  // An engine failure: a flushing run with an environment.
  {
    Workbench wb;
    Options o = wb.Of(CompileTestdata("network.yaml"));
    o.Flushing = true;
    auto e = MustNew(o);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Run(Context::Background(), 3, std::nullopt, 0).ok());
    // Wait is ok although the run fails; the failure shows in Status and Err.
    ASSERT_TRUE(e->Wait(Context::Background()).ok());
    EXPECT_EQ(e->Status(), Status::kError);
    EXPECT_NE(ErrText(*e), "");
    // An error status does not block the next run. This one fails as well, and Close waits for it,
    // so both rows are in the file.
    ASSERT_TRUE(e->Run(Context::Background(), 1, std::nullopt, 0).ok());  // accepted again
    const std::string path = e->DuckDBPath();
    ASSERT_TRUE(e->Close().ok());
    EXPECT_EQ(QueryFile(path, "SELECT run_id, status FROM ot.runs ORDER BY 1"),
              (std::vector<std::string>{"1|\"failed\"", "2|\"failed\""}));
    // A failed run is closed but not synced, so the synced turn is still 0 after two runs.
    EXPECT_EQ(QueryFile(path, "SELECT value FROM ot.meta WHERE key = 'synced_turn'"),
              (std::vector<std::string>{"\"0\""}));
  }
  // A refused request: ready, the refusal in Err, a completed and synced run.
  {
    Workbench wb;
    auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
    // The herd has 20 cows and 10 sheep, so no machine has a row 999 and the engine refuses the
    // request.
    const runtime::Request bad{.Target = {.MachineIdx = 0, .Row = 999}, .Event = "graze", .SingleStep = true};
    // Blocks until the first run has released the lock, so no Wait is needed between the two.
    ASSERT_TRUE(e->Run(Context::Background(), 1, bad, 0).ok());
    ASSERT_TRUE(e->Wait(Context::Background()).ok());
    EXPECT_EQ(e->Status(), Status::kReady);
    ASSERT_TRUE(e->Err().has_value());
    EXPECT_NE(ot::As<runtime::RequestRefusedError>(*e->Err()), nullptr) << ErrText(*e);
    // Run clears the last result when it starts, so the first run's result does not show through
    // after a refusal.
    EXPECT_EQ(e->RunResult().second, std::nullopt);
    const std::string path = e->DuckDBPath();
    ASSERT_TRUE(e->Close().ok());
    // A refusal leaves the engine at rest, so the run is closed as completed and not as failed.
    EXPECT_EQ(QueryFile(path, "SELECT status FROM ot.runs WHERE run_id = 2"),
              (std::vector<std::string>{"\"completed\""}));
  }
  // A failing drain: "run: " and the failure, status error, the run recorded as failed.
  {
    Workbench wb;
    auto hooks = std::make_shared<Hooks>();
    auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")), testing::HookedBackend(hooks));
    ASSERT_NE(e, nullptr);
    // Set before Run, because the run's own thread calls it.
    hooks->drainFailure = [] { return ot::Status(Error::New("disk full")); };
    ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
    ASSERT_TRUE(e->Wait(Context::Background()).ok());
    EXPECT_EQ(e->Status(), Status::kError);
    // runTask adds the leading "run: "; the rest is the dataset error as it reached it.
    EXPECT_EQ(ErrText(*e), "run: writing the run's log and snapshot rows: disk full");
    // Cleared before Close, so that a drain after this point does not fail as well.
    hooks->drainFailure = nullptr;
    const std::string path = e->DuckDBPath();
    ASSERT_TRUE(e->Close().ok());
    EXPECT_EQ(QueryFile(path, "SELECT status FROM ot.runs"), (std::vector<std::string>{"\"failed\""}));
  }
}

TEST(Run, ATurnLimitClampsLongerRunsOnce) {
  struct Case {
    int64_t limit;
    int64_t want;
    size_t lines;
  };
  // The three cases are a limit below the 250 requested turns, no limit, and a limit above them.
  // Only the first clamps and logs a line.
  for (const Case& c : {Case{100, 100, 1}, Case{0, 250, 0}, Case{300, 250, 0}}) {
    SCOPED_TRACE(c.limit);
    Workbench wb;
    // Declared before the facade and so destroyed after it: the facade logs through a pointer to
    // this logger.
    testing::CapturedLog log;
    Options o = wb.Of(CompileTestdata("herd.yaml"));
    o.Logger = &log.logger;
    o.EventLog = false;
    o.DecisionLog = false;
    auto e = MustNew(o);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Run(Context::Background(), 250, std::nullopt, c.limit).ok());
    ASSERT_TRUE(e->Wait(Context::Background()).ok());
    EXPECT_EQ(e->Turn(), c.want);
    const auto lines = log.Matching("clamping turns to tier limit");
    ASSERT_EQ(lines.size(), c.lines);
    if (c.lines > 0) {
      EXPECT_NE(lines[0].find("WARN clamping turns to tier limit requested=250 max=100"), std::string::npos);
    }
  }
}

TEST(Run, AClosedFacadeRefusesAndKeepsAnswering) {
  Workbench wb;
  testing::CapturedLog log;
  Options o = wb.Of(CompileTestdata("herd.yaml"));
  o.Logger = &log.logger;
  auto e = MustNew(o);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Close().ok());
  EXPECT_TRUE(ot::Is(e->Close().error(), ErrExperimentClosed));
  // Unlike a second Close, TryClose on a closed facade reports the lock as taken and no error.
  const auto [taken, err] = e->TryClose();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(err.ok());
  EXPECT_TRUE(ot::Is(e->Run(Context::Background(), 1, std::nullopt, 0).error(), ErrExperimentClosed));
  // The refused Run returned before storing a new signal, so the old completed one is still there
  // and waiters do not hang.
  EXPECT_TRUE(e->Done()->IsCompleted());
  // The clamp comes before the closed check.
  EXPECT_TRUE(ot::Is(e->Run(Context::Background(), 9, std::nullopt, 4).error(), ErrExperimentClosed));
  // One line, from the call with 9 turns and limit 4. The earlier call passed limit 0, which never
  // clamps.
  EXPECT_EQ(log.Matching("clamping turns to tier limit").size(), 1u);
  EXPECT_TRUE(ot::Is(e->EntityCountsByState().error(), ErrExperimentClosed));
  EXPECT_TRUE(ot::Is(e->CopyDataset((wb.dir / "copy.duckdb").string()).error(), ErrExperimentClosed));
  EXPECT_TRUE(ot::Is(e->ReadDatasetConfined([](const model::DatasetQuery&) { return ot::Status(); }).error(),
                     ErrExperimentClosed));
  // Logs that cannot be looked up are reported as absent, not as an error.
  EXPECT_EQ(e->LogsOnDisk(), (std::pair<bool, bool>{false, false}));
  EXPECT_EQ(e->Status(), Status::kReady);
  EXPECT_TRUE(e->TryHold().second);
}

TEST(Run, AReadOnlyFacadeRecordsNoRuns) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")));
  ASSERT_NE(e, nullptr);
  e->MarkReadOnly();
  EXPECT_TRUE(e->ReadOnly());
  ASSERT_TRUE(e->Run(Context::Background(), 3, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  // The engine does advance; only the recording in the dataset is skipped.
  EXPECT_EQ(e->Turn(), 3);
  const std::string path = e->DuckDBPath();
  // Nothing of the run is in the file, so no copy of it is handed out.
  auto copied = e->CopyDataset(path + ".copy");
  ASSERT_FALSE(copied.ok());
  EXPECT_TRUE(Is(copied.error(), ErrReadOnlyRun)) << copied.error().message();
  // The refusal comes before the dataset is asked to copy, so not even an empty file is left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".copy"));
  ASSERT_TRUE(e->Close().ok());
  // A read-only run is neither opened nor closed in the dataset, so it leaves no row at all.
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM ot.runs"), (std::vector<std::string>{"0"}));
}

// Renders a cell as the SQL below does. A null becomes an empty string, matching its coalesce(...,
// ''), and a type not handled here becomes "?", which shows up as a difference in the comparison.
std::string Cell(const arrow::RecordBatch& b, size_t col, int64_t row) {
  const arrow::ArrayPtr& a = b.column(col);
  if (!arrow::ArrayView(a).IsValid(row)) return "";
  if (arrow::Int32Array::Accepts(*a->type)) return std::to_string(arrow::Int32Array(a).Value(row));
  if (arrow::Int64Array::Accepts(*a->type)) return std::to_string(arrow::Int64Array(a).Value(row));
  if (arrow::UInt64Array::Accepts(*a->type)) return std::to_string(arrow::UInt64Array(a).Value(row));
  if (arrow::StringArray::Accepts(*a->type)) return std::string(arrow::StringArray(a).Value(row));
  if (arrow::DictionaryArray::Accepts(*a->type)) return std::string(arrow::DictionaryArray(a).Value(row));
  return "?";
}

TEST(Run, TheEventLogInTheFileIsWhatTheEngineWrites) {
  const auto herd = CompileTestdata("herd.yaml");
  // The same seeded run with its log into memory.
  auto sim = runtime::NewExperiment(herd, {});
  // Seeded by hand with the same compiled model, so that the bare engine starts from the state the
  // facade starts from. A difference in seeding would make the logs differ.
  ASSERT_TRUE(seed::SeedAll(sim->SeedCreator(), {}, 0, 0).ok());
  auto memory = std::make_shared<telemetry::MemorySink>();
  sim->ConfigureRunOutputs({.Sink = memory, .RunID = 1, .Event = true});
  ASSERT_TRUE(sim->Run(Context::Background(), 5, std::nullopt).ok());
  // turn, partition, seq, entity_type, instance_id, action_type, event_name, from_state, to_state
  const size_t columns[] = {1, 2, 3, 5, 6, 7, 9, 11, 12};
  std::vector<std::string> want;
  for (const auto& b : memory->Batches(telemetry::EventLog{})) {
    for (int64_t r = 0; r < b->num_rows(); ++r) {
      std::string line;
      for (size_t c : columns) line += Cell(*b, c, r) + "|";
      want.push_back(line);
    }
  }
  // Without this, two empty logs would compare equal and the test would prove nothing.
  ASSERT_FALSE(want.empty());

  Workbench wb;
  Options o = wb.Of(herd);
  o.DecisionLog = false;
  auto e = MustNew(o);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 5, std::nullopt, 0).ok());
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  // Builds the same line as above, with a bar after each value. The columns that can be null need
  // coalesce, because in SQL joining a null to a string makes the whole line null.
  const std::vector<std::string> got = QueryFile(
      path,
      "SELECT turn || '|' || \"partition\" || '|' || seq || '|' || entity_type || '|' || instance_id || '|' || "
      "action_type || '|' || coalesce(event_name, '') || '|' || coalesce(from_state, '') || '|' || "
      "coalesce(to_state, '') || '|' FROM main.event_log ORDER BY \"partition\", seq");
  std::vector<std::string> quoted;
  // Puts the lines in the query's order, by partition and then seq. The keys are compared as
  // numbers, since as text 10 would come before 9. For "1|0|12|..." the bars are at 1, 3 and 6,
  // which gives the key (0, 12).
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    auto key = [](const std::string& s) {
      const size_t p1 = s.find('|'), p2 = s.find('|', p1 + 1), p3 = s.find('|', p2 + 1);
      return std::pair{std::stoll(s.substr(p1 + 1, p2 - p1 - 1)), std::stoull(s.substr(p2 + 1, p3 - p2 - 1))};
    };
    return key(a) < key(b);
  });
  // QueryFile returns strings in double quotes, so the expected lines get them too.
  for (const std::string& w : want) quoted.push_back("\"" + w + "\"");
  EXPECT_EQ(got, quoted);
}

TEST(Counts, StatesOfOneNameAddUpAcrossMachines) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 1, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  // Read before Close, since a closed facade refuses this call.
  auto counts = e->EntityCountsByState();
  ASSERT_TRUE(counts.ok());
  int64_t total = 0;
  for (const auto& [state, n] : *counts) total += n;
  // All entities count once, whatever state they are in: 20 cows and 10 sheep.
  EXPECT_EQ(total, 30);
  // Machines come in the configuration's order, unlike the state counts, which a map sorts by
  // name.
  EXPECT_EQ(e->EntityCountsByMachine(), (std::vector<std::pair<std::string, int64_t>>{{"Cow", 20}, {"Sheep", 10}}));
  EXPECT_EQ(e->EntityCount(), 30);
  EXPECT_TRUE(e->ActiveInstance("Sheep").second);
  // A machine name the model does not have gives no instance instead of an error.
  EXPECT_FALSE(e->ActiveInstance("Goat").second);
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  // One idle count covers both machines, read back independently from the synced tables.
  const std::vector<std::string> idle =
      QueryFile(path,
                "SELECT (SELECT count(*) FROM cow WHERE current_state = 'idle') + (SELECT count(*) FROM sheep "
                "WHERE current_state = 'idle')");
  ASSERT_EQ(idle.size(), 1u);
  // Indexing the map adds a 0 when no entity is idle, which is also what the query would count.
  EXPECT_EQ(std::to_string((*counts)["idle"]), idle[0]);
  // A restored facade holds nothing: every machine is left out.
  Workbench wb2;
  auto empty = MustNew(wb2.Of(CompileTestdata("herd.yaml"), Restored{}));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->EntityCountsByMachine().empty());
}

TEST(Counts, AFlushingRunRetiresIntoTheDatasetAndCountsFromIt) {
  Workbench wb;
  Options o = wb.Of(CompileTestdata("visitors.yaml"));
  o.Flushing = true;
  o.EventLog = false;
  o.DecisionLog = false;
  auto e = MustNew(o);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 3, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  ASSERT_EQ(e->Status(), Status::kReady) << ErrText(*e);
  auto counts = e->EntityCountsByState();
  ASSERT_TRUE(counts.ok()) << counts.error().message();
  // All 70000 visitors are counted although retired ones have left the live store: a flushing run
  // counts from the dataset.
  EXPECT_EQ(*counts, (std::map<std::string, int64_t>{{"Gone", 70000}}));
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  // The first column proves that entities really were retired; the second, that none was written
  // twice.
  EXPECT_EQ(QueryFile(path, "SELECT count(*) > 0, count(DISTINCT \"ID\") = count(*) FROM ot.retired_visitor"),
            (std::vector<std::string>{"true|true"}));
  // Each entity once in the view, which has no retired_turn.
  EXPECT_EQ(QueryFile(path, "SELECT count(*), count(DISTINCT \"ID\") FROM main.visitor"),
            (std::vector<std::string>{"70000|70000"}));
  // retired_turn belongs to the retired table alone, so the view over current and retired rows
  // must not expose it.
  EXPECT_EQ(QueryFile(path,
                      "SELECT count(*) FROM duckdb_columns() WHERE table_name = 'visitor' AND column_name = "
                      "'retired_turn'"),
            (std::vector<std::string>{"0"}));
}

TEST(RunSink, ABatchForAnUndeclaredSnapshotSurfacesAtTheNextDrain) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("fleet.yaml")));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Close().ok());
  // A dataset of the same shape, opened by hand, routed through the run sink.
  auto sim = runtime::NewExperiment(CompileTestdata("fleet.yaml"), {});
  // No snapshots are asked for, so the declared data has no snapshot tables to route to.
  auto declared = declareTables({.sim = sim.get(), .eventLog = true});
  ASSERT_TRUE(declared.ok());
  dataset::Options options{.tables = declared->tables, .views = declared->views};
  options.existing = dataset::ExistingFile::kReplaceExisting;
  auto sink = NativeDataset().Open((wb.dir / "x.duckdb").string(), *sim->Config, options);
  ASSERT_TRUE(sink.ok()) << sink.error().message();
  // The declared tables come without an open dataset. It must be set before the run sink appends,
  // as that is where the batches go.
  declared->data->ds = *sink;
  runSink rs(declared->data);
  // With entity snapshots off there is no table for any machine, so routing gives the empty table
  // instead of indexing with 5.
  EXPECT_EQ(RouteRunTable(*declared->data, telemetry::MachineSnapshot{.Machine = 5}).name, "");
  auto reader = arrowexport::Reader(arrowexport::MachineRows{.Arch = sim->Store->Archetype(0), .Rows = {}},
                                    {.Config = sim->Config.get()});
  ASSERT_TRUE(reader.ok());
  // Moves the reader to its first batch, which RecordBatch then returns.
  ASSERT_TRUE((*reader)->Next());
  // Append returns nothing, so the refusal cannot be reported here; the dataset keeps it for the
  // next Drain.
  rs.Append(telemetry::MachineSnapshot{.Machine = 5}, (*reader)->RecordBatch());
  ot::Status drained = (*sink)->Drain();
  ASSERT_FALSE(drained.ok());
  EXPECT_NE(drained.error().message().find("the table is not declared"), std::string::npos)
      << drained.error().message();
  (void)(*sink)->Close();
}

// The read hook starts a Close while RecordsEventLog holds the shared lock. If that call took the
// lock again, it could queue behind the waiting writer, which itself waits for this reader, and
// both would hang.
TEST(Lock, AReadLockedCallDoesNotReenterWhileAWriterWaits) {
  Workbench wb;
  auto hooks = std::make_shared<Hooks>();
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")), testing::HookedBackend(hooks));
  ASSERT_NE(e, nullptr);
  // Kept outside the hook on purpose: the destructor of a std::async future waits for its task,
  // and inside the hook that task would be waiting for the reader.
  std::future<ot::Status> closing;
  bool once = false;
  hooks->onRead = [&] {
    // Only the first read starts a Close; later reads pass straight through.
    if (std::exchange(once, true)) return;
    closing = std::async(std::launch::async, [&] { return e->Close(); });
    std::this_thread::sleep_for(100ms);  // the writer now waits behind this reader
  };
  EXPECT_TRUE(e->RecordsEventLog());
  // Shows that the hook ran, so the lock really was contended during the call.
  ASSERT_TRUE(closing.valid());
  EXPECT_TRUE(closing.get().ok());
}

// Four threads keep reading through runs and a close. The test looks for hangs and crashes, so
// most answers are ignored.
TEST(Lock, ManyReadersDuringRunsAndACloseRacingARun) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")));
  ASSERT_NE(e, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        (void)e->Status();
        // A successful hold has to be released each time round, or the next Run would wait
        // forever.
        if (auto [release, ok] = e->TryHold(); ok) release();
        (void)e->Progress();
        (void)e->EntityCountsByState();
        (void)e->OpenTurn();
        (void)e->Err();
        (void)e->LogsOnDisk();
      }
    });
  }
  // No Wait in between: each Run blocks until the one before it releases the lock.
  for (int r = 0; r < 5; ++r) {
    ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  }
  auto run = std::async(std::launch::async, [&] { return e->Run(Context::Background(), 2, std::nullopt, 0); });
  auto close = std::async(std::launch::async, [&] { return e->Close(); });
  const ot::Status ran = run.get();
  // Either call may get the lock first. If Run does, Close waits for it to end; if Close does, Run
  // is refused.
  EXPECT_TRUE(ran.ok() || ot::Is(ran.error(), ErrExperimentClosed));
  EXPECT_TRUE(close.get().ok());
  // Holds in both cases, as a refused Run leaves the previous completed signal in place.
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  // Set only after the close, so the readers also get to call a closed facade.
  stop = true;
  for (auto& t : readers) t.join();
}

TEST(Lifetime, DroppingAFacadeWaitsForItsRun) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 50, std::nullopt, 0).ok());
  // The destructor joins the run task, so this line returns only once the run has ended.
  e.reset();  // must not free what the run task still uses
}

TEST(Dataset, CopiesAndConfinedReads) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  const std::string copy = (wb.dir / "copy.duckdb").string();
  // Called straight after Run: the copy needs the write lock, so it waits for the run to end and
  // holds its synced rows.
  auto stamp = e->CopyDataset(copy);
  ASSERT_TRUE(stamp.ok()) << stamp.error().message();
  EXPECT_GT(stamp->size, 0);
  EXPECT_EQ(QueryFile(copy, "SELECT count(*) FROM main.cow"), (std::vector<std::string>{"20"}));
  // Starts at -1, so a reader that is never called cannot pass for a count.
  int64_t cows = -1;
  ASSERT_TRUE(e->ReadDatasetConfined([&](const model::DatasetQuery& q) -> ot::Status {
                 // A query error is returned from the reader and becomes the status that
                 // ASSERT_TRUE checks.
                 OT_ASSIGN_OR_RETURN(model::DatasetRows rows,
                                     q(Context::Background(), 0, "SELECT count(*) FROM cow", {}));
                 cows = std::any_cast<int64_t>(rows.Rows[0][0]);
                 return {};
               }).ok());
  EXPECT_EQ(cows, 20);
  EXPECT_EQ(e->LogsOnDisk(), (std::pair<bool, bool>{true, true}));
}

}  // namespace
}  // namespace ot::experiment
