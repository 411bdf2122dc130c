// Creating an experiment: its dataset file and result tables, and the checks of New.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/engine/model/logs.h"
#include "core/engine/seed/seed.h"
#include "core/experiment/experiment_testing.h"

namespace ot::experiment {
namespace {

using testing::CompileTestdata;
using testing::MustNew;
using testing::QueryFile;
using testing::Workbench;

// Lists the tables as "schema.table". The database condition leaves out other attached databases,
// and the sort makes the list comparable with a fixed one.
const char* kTablesSQL =
    "SELECT schema_name || '.' || table_name FROM duckdb_tables() WHERE database_name = current_database() "
    "ORDER BY 1";

// Checks what New alone leaves on disk, as no turn is run: the paths, the list of tables, the
// synced turn and the layout of the log tables.
TEST(New, SeededMakesTheDatasetFileWithItsTablesAndTurnZero) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml"), Seeded{.DefaultCount = 7}));
  ASSERT_NE(e, nullptr);
  // The path is made of the workbench folder, scenario s1, experiment e1 and the stem of
  // herd.yaml.
  const std::string path = (wb.dir / "s1/experiments/e1/herd.duckdb").string();
  EXPECT_EQ(e->DuckDBPath(), path);
  EXPECT_EQ(e->Dir(), (wb.dir / "s1/experiments/e1").string());
  EXPECT_EQ(e->ScenarioDir(), (wb.dir / "s1").string());
  EXPECT_EQ(e->Status(), Status::kReady);
  // Closed before QueryFile opens the same path.
  ASSERT_TRUE(e->Close().ok());

  EXPECT_EQ(QueryFile(path, kTablesSQL),
            (std::vector<std::string>{"\"main.cow\"", "\"main.decision_log\"", "\"main.event_log\"", "\"main.sheep\"",
                                      "\"ot.checkpoints\"", "\"ot.meta\"", "\"ot.runs\"", "\"ot.tables\""}));
  // Seeded entities are pending until the first turn activates them.
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM main.cow"), (std::vector<std::string>{"0"}));
  // A synced turn of 0 shows that New itself made the first sync. QueryFile prints text values in
  // quotes and numbers bare, hence the quoted zero here.
  EXPECT_EQ(QueryFile(path, "SELECT value FROM ot.meta WHERE key = 'synced_turn'"),
            (std::vector<std::string>{"\"0\""}));
  EXPECT_FALSE(QueryFile(path, "SELECT key FROM ot.meta").empty());

  // The log tables have exactly the declared columns, types and NOT NULL flags.
  struct LogTable {
    const char* name;
    std::span<const model::LogColumn> columns;
    // A fixed number beside the declared columns: a column added to or dropped from the
    // declaration changes both sides of the comparison below, and only this count notices.
    size_t count;
  };
  for (const LogTable& t : {LogTable{"event_log", model::EventLogColumns(), 17},
                            LogTable{"decision_log", model::DecisionLogColumns(), 20}}) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> want;
    for (const model::LogColumn& c : t.columns) {
      // Builds "name"|"type"|nullable, the form in which QueryFile prints a row. The database
      // reports is_nullable, the opposite of NotNull, so a NOT NULL column expects false.
      want.push_back("\"" + std::string(c.Name) + "\"|\"" + std::string(c.Type) + "\"|" +
                     (c.NotNull ? "false" : "true"));
    }
    EXPECT_EQ(want.size(), t.count);
    // Sorting by column_index makes the order of the columns part of the check.
    EXPECT_EQ(QueryFile(path, std::string("SELECT column_name, data_type, is_nullable FROM duckdb_columns() WHERE "
                                          "table_name = '") +
                                  t.name + "' ORDER BY column_index"),
              want);
  }
}

// The fleet machines have names that need care in SQL: one with a blank, one that is a keyword and
// one that contains quotes. Each must get its own entity table and its own snapshot table.
TEST(New, MachineNamesBecomeSafeQuotedTablesAndSnapshotsGetTheirOwn) {
  Workbench wb;
  Options o = wb.Of(CompileTestdata("fleet.yaml"));
  o.Snapshots = {.Entities = true, .Every = 1};
  auto e = MustNew(o);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  // The status is read after Wait, when the run has ended; a failed run prints its error.
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  EXPECT_EQ(e->Status(), Status::kReady) << (e->Err() ? e->Err()->message() : "");
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  // The third machine's table is say_"hi". QueryFile puts a backslash before each inner quote, and
  // the C++ literal escapes both characters again.
  EXPECT_EQ(QueryFile(path, kTablesSQL),
            (std::vector<std::string>{"\"main.decision_log\"", "\"main.delivery_truck\"", "\"main.event_log\"",
                                      "\"main.order\"", "\"main.say_\\\"hi\\\"\"", "\"main.snapshot_delivery_truck\"",
                                      "\"main.snapshot_order\"", "\"main.snapshot_say_\\\"hi\\\"\"",
                                      "\"ot.checkpoints\"", "\"ot.meta\"", "\"ot.runs\"", "\"ot.tables\""}));
  // ORDER is a keyword, so the name must stand in quotes.
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM main.\"order\""), (std::vector<std::string>{"3"}));
  // Inside a quoted SQL name a quote is written twice, so this reads the table say_"hi".
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM main.\"say_\"\"hi\"\"\""), (std::vector<std::string>{"2"}));
  // On an empty table min(turn) is NULL, so the count is checked along with it.
  EXPECT_EQ(QueryFile(path, "SELECT min(turn) >= 0, count(*) > 0 FROM main.snapshot_delivery_truck"),
            (std::vector<std::string>{"true|true"}));
}

// No turn is run between New and Close, so the edges and the four environment rows found in the
// file were written while the experiment was created.
TEST(New, ATopologyWritesItsEdgesWhenTheDatasetOpens) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("network.yaml")));
  ASSERT_NE(e, nullptr);
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  std::vector<std::string> edges = QueryFile(path, "SELECT count(*) > 0 FROM main.environment_edges");
  EXPECT_EQ(edges, (std::vector<std::string>{"true"}));
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM main.environment"), (std::vector<std::string>{"4"}));
}

// The config is compiled from bytes in memory. Its file is then named after the scenario, and the
// blank in "Plain Run" stays in the file name.
TEST(New, AConfigWithoutSourceFileIsNamedByTheScenario) {
  Workbench wb;
  compile::CompileResult r = compile::Compile(
      compile::BytesSource{.Buf = compile::NewSourceBuffer("type: ostrel_scenario\nname: Plain Run\nstate_machines:\n"
                                                           "  A:\n    init_state: s\n    spawn: {seed: 1}\n"
                                                           "    states:\n      s:\n        terminal: true\n",
                                                           "")});
  ASSERT_NE(r.Config, nullptr) << compile::Join(r.Issues);
  auto e = MustNew(wb.Of(r.Config));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::filesystem::path(e->DuckDBPath()).filename(), "Plain Run.duckdb");
  EXPECT_TRUE(std::filesystem::exists(e->DuckDBPath()));
}

// Each case starts from valid options, changes them in one respect and compares the whole error
// text, so the wrapping prefixes are checked too. Cases with two faults show which check comes
// first.
TEST(New, ChecksItsOptionsInOrder) {
  const auto herd = CompileTestdata("herd.yaml");
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    std::string want;  // the error's text; empty: New succeeds
  };
  // In the seed limit case, 300 entities for each of the two herd machines make 600, above the
  // limit of 500. The next case asks for the same count with Max at 0, which means no limit.
  const Case cases[] = {
      {"no config", [](Options& o) { o.Config = nullptr; }, "new experiment: config is nil"},
      // Refused before the (bad) clock override is looked at.
      {"no population",
       [](Options& o) {
         o.Population = std::monostate{};
         o.ClockOverride = "sundial";
       },
       "new experiment: population is nil"},
      {"override as loaded",
       [](Options& o) {
         // The herd config declares a parameter a with the value 0.5, so this override only
         // repeats what was loaded.
         o.Parameters = {{"a", "0.5"}};
       },
       ""},
      {"override as another spelling",
       [](Options& o) {
         // Parses to the same number as 0.5, so the different spelling is accepted.
         o.Parameters = {{"a", "0.50"}};
       },
       ""},
      {"override of another value",
       [](Options& o) {
         o.Parameters = {{"a", "0.6"}};
       },
       "new experiment: parameter override a=0.6: the config was loaded with 0.5; pass the overrides to the config's "
       "load source"},
      {"override of no parameter",
       [](Options& o) {
         o.Parameters = {{"zeta", "1"}};
       },
       "new experiment: parameter override zeta=1: the config declares no such parameter"},
      {"first failing name in byte order",
       [](Options& o) {
         // Upper-case Z (byte 90) sorts before b (byte 98), so Z is reported although b is listed
         // first.
         o.Parameters = {{"b", "3"}, {"Z", "1"}};
       },
       "new experiment: parameter override Z=1: the config declares no such parameter"},
      {"unknown clock", [](Options& o) { o.ClockOverride = "sundial"; },
       "new experiment: clock override: clock override: unknown value \"sundial\" (valid: tick, event)"},
      {"seed limit", [](Options& o) { o.Population = Seeded{.Count = model::NewSeedCount(300), .Max = 500}; },
       "new experiment: seeding: seed count exceeds tier limit: 600 entities requested, limit is 500"},
      {"no limit", [](Options& o) { o.Population = Seeded{.Count = model::NewSeedCount(300), .Max = 0}; }, ""},
      {"no backend writer", [](Options&) {}, "backend"},
      {"scenario id ..", [](Options& o) { o.ScenarioID = ".."; },
       "new experiment: dataset: the experiment has no directory for its dataset: give it a Root, ScenarioID and "
       "ExperimentID"},
      {"experiment id a/b", [](Options& o) { o.ExperimentID = "a/b"; },
       "new experiment: dataset: the experiment has no directory for its dataset: give it a Root, ScenarioID and "
       "ExperimentID"},
      {"entity snapshots with flushing",
       [](Options& o) {
         o.Flushing = true;
         // Entity snapshots read entities from memory, and flushing removes them from it, so New
         // refuses the pair.
         o.Snapshots = {.Entities = true};
       },
       "new experiment: snapshots: entity snapshots cannot run with --flush: a flushed entity is no longer in memory "
       "to snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh workbench for each case, so the file check at the end cannot see a file made by an
    // earlier case.
    Workbench wb;
    Options o = wb.Of(herd);
    c.change(o);
    // NativeDataset returns a constant shared by the whole process; the copy lets one case clear
    // Open without touching the others.
    DatasetBackend backend = NativeDataset();
    if (std::string_view(c.name) == "no backend writer") backend.Open = nullptr;
    auto e = New(o, backend);
    // This case is recognized by its name, and its want text is only a placeholder: the message is
    // compared here and the rest of the loop is skipped.
    if (std::string_view(c.name) == "no backend writer") {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(
          e.error().message(),
          "new experiment: dataset: the experiment has no dataset writer: pass the target's DatasetBackend to New");
      continue;
    }
    // An empty want means that New must succeed.
    if (c.want.empty()) {
      EXPECT_TRUE(e.ok()) << e.error().message();
      continue;
    }
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message(), c.want);
    // Nothing is made outside the workbench, nor a folder for a refused experiment.
    EXPECT_FALSE(std::filesystem::exists(wb.dir / "s1/experiments/e1/herd.duckdb"));
  }
}

// 300 entities for each of two machines exceed the limit of 500. The error must still be
// recognized by its sentinel, not only by its text.
TEST(New, TheSeedLimitIsTheSeedingSentinelUnderBothNames) {
  Workbench wb;
  auto e =
      New(wb.Of(CompileTestdata("herd.yaml"), Seeded{.Count = model::NewSeedCount(300), .Max = 500}), NativeDataset());
  ASSERT_FALSE(e.ok());
  // Is looks through the wrapped errors, so the sentinel is found below the "new experiment:
  // seeding" context.
  EXPECT_TRUE(ot::Is(e.error(), seed::ErrSeedLimitExceeded));
}

TEST(New, AClockOverrideChangesTheFacadesOwnConfigOnly) {
  Workbench wb;
  const auto herd = CompileTestdata("herd.yaml");
  // Remembered before New runs, because herd is the shared config that the last checks compare
  // against.
  const model::ClockMode before = herd->Regime.Clock;
  Options o = wb.Of(herd);
  o.ClockOverride = "event";
  auto e = MustNew(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Config().Regime.Clock, model::ClockMode::kEvent);
  EXPECT_EQ(herd->Regime.Clock, before);
  // The experiment holds another config object, so setting the event clock on it could not reach
  // herd.
  EXPECT_NE(&e->Config(), herd.get());
}

// Here the override is not an error: New succeeds, keeps the tick clock and reports the reason as
// a logged warning.
TEST(New, EventClockOnBoundedHistoryWarnsAndKeepsTheTickClock) {
  Workbench wb;
  // Declared before the experiment, so it is destroyed after it; the experiment keeps a pointer to
  // this logger.
  testing::CapturedLog log;
  Options o = wb.Of(CompileTestdata("ledger.yaml"));
  o.ClockOverride = "event";
  o.Logger = &log.logger;
  auto e = MustNew(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Config().Regime.Clock, model::ClockMode::kTick);
  const auto lines = log.Matching("clock override");
  // Asserted, not just expected, because the next check reads lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN clock override rule=I0909"), std::string::npos) << lines[0];
}

// The first experiment stays open while a second one asks for the same folder and file.
TEST(New, ASecondOpenOfTheSameFolderIsRefusedAndLeavesTheFirstAlone) {
  Workbench wb;
  auto first = MustNew(wb.Of(CompileTestdata("herd.yaml")));
  ASSERT_NE(first, nullptr);
  auto second = New(wb.Of(CompileTestdata("herd.yaml")), NativeDataset());
  ASSERT_FALSE(second.ok());
  // Both sentinels must match: the one of this package and the one of the dataset package.
  EXPECT_TRUE(ot::Is(second.error(), ErrDatasetAlreadyOpen)) << second.error().message();
  EXPECT_TRUE(ot::Is(second.error(), dataset::ErrAlreadyOpen));
  // The refused attempt must not disturb the first experiment, which still runs a turn and ends
  // ready.
  ASSERT_TRUE(first->Run(Context::Background(), 1, std::nullopt, 0).ok());
  ASSERT_TRUE(first->Wait(Context::Background()).ok());
  EXPECT_EQ(first->Status(), Status::kReady) << (first->Err() ? first->Err()->message() : "");
}

// Seeds and runs an experiment, closes it, and then opens its folder again with a Restored
// population.
TEST(New, RestoredReopensTheFileItFindsAndStartsEmpty) {
  Workbench wb;
  const auto herd = CompileTestdata("herd.yaml");
  {
    // Lives in its own block, so the object is gone as well as closed before the file is reopened.
    auto seeded = MustNew(wb.Of(herd));
    ASSERT_NE(seeded, nullptr);
    ASSERT_TRUE(seeded->Run(Context::Background(), 2, std::nullopt, 0).ok());
    ASSERT_TRUE(seeded->Close().ok());
  }
  // The same workbench gives the same folder, so this finds the file written above.
  auto restored = MustNew(wb.Of(herd, Restored{}));
  ASSERT_NE(restored, nullptr);
  // The engine holds no entities although the file has 20 cows: New does not load them, and the
  // seed count stays at zero.
  EXPECT_EQ(restored->EntityCount(), 0);
  EXPECT_EQ(restored->SeedCount().EncodeCount(), 0);
  EXPECT_EQ(restored->Status(), Status::kReady);
  const std::string path = restored->DuckDBPath();
  ASSERT_TRUE(restored->Close().ok());
  // The file is the seeded one's: its run and tables are still there.
  EXPECT_EQ(QueryFile(path, "SELECT run_id, status FROM ot.runs"), (std::vector<std::string>{"1|\"completed\""}));
  // The 20 rows survive because New makes no first sync for a restored population. A sync of the
  // empty engine is what this would catch.
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM main.cow"), (std::vector<std::string>{"20"}));
}

// The first half puts another scenario's tables under the file name that herd expects; the second
// half checks that the flushing mark of a file outlasts a reopening.
TEST(New, RestoredLeavesAFileOfAnotherScenarioAloneAndKeepsAFlushingOneFlushing) {
  Workbench wb;
  {
    auto other = MustNew(wb.Of(CompileTestdata("fleet.yaml")));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->Close().ok());
  }
  // Another scenario with the same stem: rename by using the same folder and file name.
  const std::string fleetFile = (wb.dir / "s1/experiments/e1/fleet.duckdb").string();
  // Opening herd now finds a file with the right name but with fleet's tables in it.
  std::filesystem::rename(fleetFile, wb.dir / "s1/experiments/e1/herd.duckdb");
  const auto herd = CompileTestdata("herd.yaml");
  auto restored = MustNew(wb.Of(herd, Restored{}));
  ASSERT_NE(restored, nullptr);
  const std::string path = restored->DuckDBPath();
  ASSERT_TRUE(restored->Close().ok());
  // Only a checkpoint read whole replaces it; New alone leaves the other scenario's file as it was.
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'cow'"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'delivery_truck'"),
            (std::vector<std::string>{"1"}));

  // A flushing run's file is reopened as flushing.
  Workbench wb2;
  const auto fair = CompileTestdata("visitors.yaml");
  {
    Options o = wb2.Of(fair);
    // Only the first opening asks for flushing. The restored one below uses unchanged options, so
    // the "true" read at the end comes from the file and not from them.
    o.Flushing = true;
    auto flushing = MustNew(o);
    ASSERT_NE(flushing, nullptr);
    ASSERT_TRUE(flushing->Close().ok());
  }
  auto again = MustNew(wb2.Of(fair, Restored{}));
  ASSERT_NE(again, nullptr);
  const std::string fairPath = again->DuckDBPath();
  ASSERT_TRUE(again->Close().ok());
  EXPECT_EQ(QueryFile(fairPath, "SELECT value FROM ot.meta WHERE key = 'flushing'"),
            (std::vector<std::string>{"\"true\""}));
}

// Each status goes to text and back. The refused words show that parsing neither ignores case nor
// trims blanks, and that the empty word is no status.
TEST(Status, ParsesExactlyItsThreeWords) {
  for (Status s : {Status::kReady, Status::kRunning, Status::kError}) {
    auto parsed = ParseStatus(String(s));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, s);
  }
  for (const char* bad : {"Ready", "", "done", " ready"}) {
    auto parsed = ParseStatus(bad);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), printfmt::Sprintf("unknown experiment status %q", bad));
  }
}

// Covers both directions of the key format first, then the order and the failure of a whole set of
// filters.
TEST(Filters, KeysAreCutAtTheFirstDotAndTakenInByteOrder) {
  struct Case {
    const char* key;
    std::string want;  // field|op or the error
  };
  const Case cases[] = {
      {"balance.gte", "balance|gte"},
      {"balance.lte", "balance|lte"},
      {"tier", "tier|"},
      {"balance.gt",
       "invalid instance filter: field \"balance\" has unknown operator suffix \"gt\" (use .gte or .lte)"},
      {"a.b.gte", "invalid instance filter: field \"a\" has unknown operator suffix \"b.gte\" (use .gte or .lte)"},
  };
  for (const Case& c : cases) {
    // The value is the same in all cases, as only the key decides between a predicate and an
    // error.
    auto p = FieldPredicateFromKey(c.key, "100");
    if (!p) {
      EXPECT_EQ(p.error().message(), c.want) << c.key;
      EXPECT_TRUE(ot::Is(p.error(), ErrInvalidFilter));
      continue;
    }
    EXPECT_EQ(p->Field + "|" + std::string(String(p->Op)), c.want) << c.key;
    // The round trip must give the original key, including plain "tier" without a dot.
    EXPECT_EQ(FilterKey(p->Field, p->Op), c.key);
  }
  auto f = NewInstanceFilters({"open"}, {{"tier", {"gold", "silver"}}, {"balance.lte", {"5"}}});
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->States, (std::vector<std::string>{"open"}));
  // "balance.lte" comes before "tier" although it was given second, while gold and silver keep the
  // order in which they were listed.
  EXPECT_EQ(f->Predicates, (std::vector<FieldPredicate>{
                               {"balance", FilterLte, "5"}, {"tier", FilterEq, "gold"}, {"tier", FilterEq, "silver"}}));
  // "a.x" fails on its suffix, so the valid key "b" does not rescue the call and no partial
  // filters are returned.
  auto bad = NewInstanceFilters({}, {{"a.x", {"1"}}, {"b", {"2"}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(ot::Is(bad.error(), ErrInvalidFilter));
}

}  // namespace
}  // namespace ot::experiment

namespace ot::experiment {
namespace {

// Makes the first commit fail after the dataset was opened, the one point where New has to close
// the file again itself.
TEST(New, AFailedFirstSyncClosesTheDatasetAndFails) {
  testing::Workbench wb;
  auto hooks = std::make_shared<testing::Hooks>();
  // The hook stands in for the commit's result, so the sync of turn 0 fails with a known text.
  hooks->commitFailure = [] { return ot::Status(Error::New("disk full")); };
  auto e = New(wb.Of(testing::CompileTestdata("herd.yaml")), testing::HookedBackend(hooks));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "new experiment: writing the dataset's final tables: disk full");
  // The file was closed: another facade may open it now.
  hooks->commitFailure = nullptr;
  // Uses the same workbench and folder. Had the first attempt left its dataset open, this would
  // fail as already open.
  auto again = New(wb.Of(testing::CompileTestdata("herd.yaml")), NativeDataset());
  EXPECT_TRUE(again.ok()) << again.error().message();
}

// The backend's own error text must come through unchanged behind the two context prefixes.
TEST(New, AFailedBackendOpenIsReturnedUnderTheDatasetContext) {
  testing::Workbench wb;
  DatasetBackend backend = NativeDataset();
  // Replaces Open on a local copy of the backend with one that fails before making anything.
  backend.Open = [](const std::string&, const model::Config&,
                    const dataset::Options&) -> Result<std::shared_ptr<DatasetSink>> { return Fail("no disk"); };
  auto e = New(wb.Of(testing::CompileTestdata("herd.yaml")), backend);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "new experiment: dataset: no disk");
}

}  // namespace
}  // namespace ot::experiment
