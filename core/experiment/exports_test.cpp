/*
 * Runs exports, event pages, filter refusals and vocabulary rendering on compiled test scenarios
 * and compares files, totals and exact error texts. The fixture's Start runs a shop experiment and
 * waits for it to finish; its tests then export into a scratch path and read the files back as
 * text lines or through DuckDB. Refusals are checked by message and, where there is one, by
 * sentinel, so a reworded error shows up here. The parsing and JSON tests need no experiment, and
 * the last test sends the same bad filters down four separate paths.
 */
#include "core/experiment/exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/printfmt/printfmt.h"
#include "core/experiment/errors.h"
#include "core/experiment/experiment_testing.h"
#include "core/experiment/vocabulary.h"
#include "core/sqlname/sqlname.h"

namespace ot::experiment {
namespace {

// A closing newline adds no extra entry, so a header and three rows give four lines. A file that
// cannot be opened gives an empty vector, which the size checks of the callers catch.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Splits at every comma and knows nothing of CSV quoting, so it suits header lines of plain names.
// An empty last cell is lost: "a,b," gives two cells.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) out.push_back(cell);
  return out;
}

// A shop run of a few turns whose dataset keeps the system columns.
class Exports : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros return from the function they stand in.
  void Start(bool event_log) {
    cfg_ = testing::CompileTestdata("shop.yaml");
    ASSERT_NE(cfg_, nullptr);
    Options o = wb_.Of(cfg_);
    // Puts the system columns into the dataset, so that their absence from an export is the work
    // of the selection and not of a dataset that never had them.
    o.Snapshots.IncludeSystem = true;
    o.EventLog = event_log;
    e_ = testing::MustNew(o);
    ASSERT_NE(e_, nullptr);
    ASSERT_TRUE(e_->Run(Context::Background(), 3, std::nullopt, 0).ok());
    // Waiting for the run to end keeps the row counts still, so that an export and a later page
    // read can be compared.
    ASSERT_TRUE(e_->Wait(Context::Background()).ok());
    // Just named here, not created: the refusal test relies on the directory not existing until an
    // export writes to it.
    out_ = (wb_.dir.path() / "out").string();
  }
  // e_ is null when Start failed early or when a test closed the experiment itself and reset the
  // pointer.
  void TearDown() override {
    if (e_ != nullptr) (void)e_->Close();
  }

  // Declared before e_ and therefore destroyed after it, so the scratch directory outlives the
  // experiment that works in it.
  testing::Workbench wb_;
  std::shared_ptr<const model::Config> cfg_;
  std::unique_ptr<Experiment> e_;
  std::string out_;
};

TEST_F(Exports, AnEntityTableWithoutSystemFieldsKeepsOnlyTheID) {
  Start(true);
  auto csv = e_->Export(EntityTable{.Machine = "Account", .Filters = {.States = {"idle"}}}, "csv", out_);
  ASSERT_TRUE(csv.ok()) << csv.error().message();
  ASSERT_EQ(csv->size(), 1u);
  const std::vector<std::string> lines = Lines(csv->at(0));
  // The header and at least one idle account; without a data row the count comparison below would
  // prove little.
  ASSERT_GE(lines.size(), 2u);
  const std::vector<std::string> header = Cells(lines[0]);
  EXPECT_NE(std::find(header.begin(), header.end(), "ID"), header.end()) << lines[0];
  EXPECT_NE(std::find(header.begin(), header.end(), "balance"), header.end()) << lines[0];
  // Takes the system fields from the compiled machine instead of a fixed list, so a newly added
  // one is covered too.
  for (const model::Field& f : cfg_->GetStateMachine("Account")->Fields) {
    if (f.IsSystem && f.Name != "ID") {
      EXPECT_EQ(std::find(header.begin(), header.end(), f.Name), header.end()) << f.Name;
    }
  }
  // The same filter read as a page must agree with the file. The header takes one line, so a Total
  // of 5 needs 6 lines.
  auto idle = e_->ReadInstances("Account", 0, 0, {.States = {"idle"}}, false);
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(static_cast<int64_t>(lines.size()) - 1, idle->Total);

  // Parquet, read back by DuckDB's own reader; with system fields on, they are there.
  auto parquet = e_->Export(EntityTable{.Machine = "Account"}, "parquet", out_ + "/p");
  ASSERT_TRUE(parquet.ok()) << parquet.error().message();
  auto with_system = e_->Export(EntityTable{.Machine = "Account", .IncludeSystem = true}, "parquet", out_ + "/s");
  ASSERT_TRUE(with_system.ok()) << with_system.error().message();
  // QueryFile wants a closed dataset file, and the experiment still has its own open, so the
  // queries run on a copy. The copy merely hosts them: the rows come from the Parquet files named
  // in the SQL.
  const std::string copy = (wb_.dir.path() / "copy.duckdb").string();
  ASSERT_TRUE(e_->CopyDataset(copy).ok());
  auto columns = [&](const std::string& file) {
    // DESCRIBE gives one row per column and string_agg folds them into a single row, which is why
    // at(0) holds the full list of names.
    return testing::QueryFile(copy,
                              "SELECT string_agg(column_name, ',' ORDER BY column_name) FROM (DESCRIBE SELECT * "
                              "FROM read_parquet(" +
                                  sqlname::SQLString(file) + "))");
  };
  const std::string plain = columns(parquet->at(0)).at(0);
  const std::string full = columns(with_system->at(0)).at(0);
  EXPECT_NE(plain.find("ID"), std::string::npos);
  // "Age" is a system field, so it tells the two exports apart.
  EXPECT_EQ(plain.find("Age"), std::string::npos) << plain;
  EXPECT_NE(full.find("Age"), std::string::npos) << full;
  // No state filter was given, so the whole population is expected. QueryFile renders values as
  // JSON text, hence the string "20" and not a number.
  EXPECT_EQ(testing::QueryFile(copy, "SELECT count(*) FROM read_parquet(" + sqlname::SQLString(parquet->at(0)) + ")"),
            (std::vector<std::string>{"20"}));
}

TEST_F(Exports, RefusalsComeBeforeAnyFileWithTheFiltersOwnTexts) {
  Start(true);
  // A null `is` marks a refusal that wraps no sentinel, where the text alone is compared.
  struct Case {
    const char* name;
    ExportRows rows;
    std::string want;
    const Sentinel* is;
  };
  // An unknown machine is looked up before its filters are compiled, so it reports
  // ErrEntityNotFound and not ErrInvalidFilter. The field name containing a quote and SQL is
  // refused as an unknown field, and the message shows it escaped. The last case holds the
  // variant's monostate, which falls through to the final refusal.
  const Case cases[] = {
      {"unknown machine", EntityTable{.Machine = "Nobody"}, "entity not found: unknown entity type \"Nobody\"",
       &ErrEntityNotFound},
      {"unknown field",
       EntityTable{.Machine = "Account", .Filters = {.Predicates = {{"x\" OR 1=1 --", FilterEq, "1"}}}},
       "invalid instance filter: machine \"Account\" has no field \"x\\\" OR 1=1 --\"", &ErrInvalidFilter},
      {"a system field the dataset would refuse",
       EntityTable{.Machine = "Account", .Filters = {.Predicates = {{"Age", FilterEq, "1"}}}},
       "invalid instance filter: machine \"Account\" has no field \"Age\"", &ErrInvalidFilter},
      {"equality only", EntityTable{.Machine = "Account", .Filters = {.Predicates = {{"tier", FilterGte, "gold"}}}},
       "invalid instance filter: field \"tier\" is a taxonomy, which supports equality only (drop the .gte suffix)",
       &ErrInvalidFilter},
      {"unknown entity type of events", EventLogRows{.Filters = {.EntityType = "Shopper"}},
       "invalid instance filter: unknown entity type \"Shopper\"", &ErrInvalidFilter},
      {"nothing named", ExportRows{}, "export: no rows to export (got <nil>)", nullptr},
  };
  for (const Case& c : cases) {
    auto files = e_->Export(c.rows, "csv", out_);
    ASSERT_FALSE(files.ok()) << c.name;
    EXPECT_EQ(files.error().message(), c.want) << c.name;
    if (c.is != nullptr) {
      EXPECT_TRUE(ot::Is(files.error(), *c.is)) << c.name;
    }
    // The same refusal through a page of instances (the store path) where it is one.
    if (const auto* t = std::get_if<EntityTable>(&c.rows); t != nullptr && c.is == &ErrInvalidFilter) {
      // Goes through ReadInstances with the same machine and filters, so both entry points have to
      // share one wording.
      auto page = e_->ReadInstances(t->Machine, 0, 0, t->Filters, false);
      ASSERT_FALSE(page.ok());
      EXPECT_EQ(page.error().message(), c.want) << c.name;
    }
  }
  // Checked once after the loop because the cases share out_: a single refusal that came after the
  // directory was made would fail here.
  EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(Exports, TheEventLogOfARunWithoutOneHasItsColumnsAndNoRows) {
  Start(false);
  auto files = e_->Export(EventLogRows{}, "csv", out_);
  ASSERT_TRUE(files.ok()) << files.error().message();
  const std::vector<std::string> lines = Lines(files->at(0));
  // The selection of typed NULLs with LIMIT 0 still produces a header, so the file has one line
  // and not zero.
  ASSERT_EQ(lines.size(), 1u);
  // The header follows model::EventLogColumns(), so this count has to change together with that
  // list.
  EXPECT_EQ(Cells(lines[0]).size(), 17u) << lines[0];
  EXPECT_EQ(Cells(lines[0]).at(0), "run_id");
  // And its pages say there is none.
  auto page = e_->ReadEvents(0, 0, OldestFirst, {});
  ASSERT_TRUE(page.ok()) << page.error().message();
  // Tells a run that kept no log from one whose log has no matching events; Total is 0 in both.
  EXPECT_TRUE(page->NoEventLog);
  EXPECT_EQ(page->Total, 0);
  EXPECT_TRUE(page->Events.empty());
}

TEST_F(Exports, AReadOnlyFacadeExportsOnlyItsEventLog) {
  Start(true);
  // From here on the entity and table exports are refused, while the event log stays exportable.
  e_->MarkReadOnly();
  auto entity = e_->Export(EntityTable{.Machine = "Account"}, "csv", out_);
  ASSERT_FALSE(entity.ok());
  EXPECT_TRUE(ot::Is(entity.error(), ErrReadOnlyRun));
  auto tables = e_->Export(DatasetTables{.Names = {"account"}}, "csv", out_);
  ASSERT_FALSE(tables.ok());
  EXPECT_TRUE(ot::Is(tables.error(), ErrReadOnlyRun));
  // JSONL has no header line, so the loop below can demand the event name on every line; a CSV
  // header would fail it.
  auto events = e_->Export(EventLogRows{.Filters = {.EventName = "open"}}, "jsonl", out_);
  ASSERT_TRUE(events.ok()) << events.error().message();
  const std::vector<std::string> lines = Lines(events->at(0));
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_NE(line.find("\"open\""), std::string::npos) << line;
  ASSERT_TRUE(e_->Close().ok());
  // The order of the checks shows here: after Close an entity export still reports the read-only
  // refusal, whereas the event log export passes that check and meets ErrExperimentClosed.
  auto closed = e_->Export(EntityTable{.Machine = "Account"}, "csv", out_);
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(ot::Is(closed.error(), ErrReadOnlyRun));
  EXPECT_TRUE(ot::Is(e_->Export(EventLogRows{}, "csv", out_).error(), ErrExperimentClosed));
  // Already closed above; a null pointer keeps TearDown from closing it a second time.
  e_.reset();
}

TEST_F(Exports, EventPagesOfTheFacade) {
  Start(true);
  // Out-of-range paging is brought into range, not refused: a start of -3 becomes 0 and a limit of
  // 5000 becomes 1000.
  auto all = e_->ReadEvents(-3, 5000, NewestFirst, {});
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(all->From, 0);
  EXPECT_EQ(all->Limit, 1000);
  // Fatal, because the next line indexes into Events.
  ASSERT_GT(all->Total, 1);
  // Compares the first and last entry of the page; equality is allowed since events can share a
  // turn.
  EXPECT_GE(all->Events[0].Turn, all->Events.back().Turn);
  auto opened = e_->ReadEvents(0, 0, OldestFirst, {.EntityType = "Account", .EventName = "open"});
  ASSERT_TRUE(opened.ok());
  EXPECT_GT(opened->Total, 0);
  // Strictly fewer than the unfiltered total, which shows that the filters narrowed the result.
  EXPECT_LT(opened->Total, all->Total);
  auto bad = e_->ReadEvents(0, 0, OldestFirst, {.TimestampValue = "yesterday"});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(ot::Is(bad.error(), ErrInvalidFilter));
  EXPECT_EQ(bad.error().message(),
            "invalid instance filter: timestamp value \"yesterday\" is not a timestamp (want RFC3339, \"YYYY-MM-DD "
            "hh:mm:ss\", or \"YYYY-MM-DD\")");
}

TEST(EventOrder, ParsesOnlyTheTwoLowerCaseWords) {
  // No word at all means the default order, oldest first.
  EXPECT_EQ(*ParseEventOrder(""), OldestFirst);
  EXPECT_EQ(*ParseEventOrder("oldest"), OldestFirst);
  EXPECT_EQ(*ParseEventOrder("newest"), NewestFirst);
  // Neither case nor surrounding space is forgiven, so " newest" fails like an unknown word.
  for (const char* bad : {"Newest", "OLDEST", " newest", "latest"}) {
    auto order = ParseEventOrder(bad);
    ASSERT_FALSE(order.ok()) << bad;
    EXPECT_TRUE(ot::Is(order.error(), ErrInvalidFilter));
    EXPECT_EQ(order.error().message(), printfmt::Sprintf("invalid instance filter: unknown event log order %q (want "
                                                      "\"oldest\" or \"newest\")",
                                                      bad));
  }
}

TEST(EventLogEntryJSON, LeavesOutEmptyMembersButTheEntityAndAction) {
  // Partition is left at 0 and is still written, as are the three empty strings for entity type,
  // instance and action. Unset members such as timestamp, operator and fields vanish.
  telemetry::EventLogEntry bare{.Turn = 2, .Seq = 9};
  EXPECT_EQ(*EventLogEntryJSON(bare),
            "{\"partition\":0,\"turn\":2,\"seq\":9,\"entity_type\":\"\",\"instance_id\":\"\",\"action_type\":\"\"}");
  telemetry::EventLogEntry full{.Partition = 1,
                                .Turn = 3,
                                .Seq = 4,
                                .Timestamp = "2024-05-01T00:00:00Z",
                                .EntityType = "Cow",
                                .InstanceID = "Cow-00000001",
                                .ActionType = "transition",
                                .Operator = "set",
                                .EventName = "graze",
                                .MessageName = "<m>",
                                .FromState = "idle",
                                .ToState = "grazing",
                                .Fields = {{"b", canonjson::Value(int64_t{1})}, {"a", canonjson::Value("x")}},
                                .ReferenceIDs = {{"herd", "Herd-00000001"}},
                                .TargetEntityType = "Herd",
                                .TargetInstanceID = "Herd-00000001"};
  EXPECT_EQ(*EventLogEntryJSON(full),
            "{\"partition\":1,\"turn\":3,\"seq\":4,\"timestamp\":\"2024-05-01T00:00:00Z\",\"entity_type\":\"Cow\","
            "\"instance_id\":\"Cow-00000001\",\"action_type\":\"transition\",\"operator\":\"set\",\"event_name\":"
            "\"graze\",\"message_name\":\"\\u003cm\\u003e\",\"from_state\":\"idle\",\"to_state\":\"grazing\","
            "\"fields\":{\"a\":\"x\",\"b\":1},\"reference_ids\":{\"herd\":\"Herd-00000001\"},\"target_entity_type\":"
            "\"Herd\",\"target_instance_id\":\"Herd-00000001\"}");
  telemetry::EventLogEntry broken{.EntityType = "\xff", .Fields = {{"f", canonjson::Value(std::nan(""))}}};
  EXPECT_FALSE(EventLogEntryJSON(broken).ok());
  broken.Fields.clear();
  EXPECT_NE(EventLogEntryJSON(broken)->find("\"entity_type\":\"\\ufffd\""), std::string::npos);
}

TEST(Vocabulary, NamesOnceInByteOrderAsTextOrJSON) {
  auto cfg = testing::CompileTestdata("vocabulary.yaml");
  ASSERT_NE(cfg, nullptr);
  // An empty format is resolved to "text", and the result reports the resolved name.
  auto text = VocabularyOf(*cfg, "");
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(text->Format, "text");
  // Byte order puts upper case first: "Shop" starts with 0x53 and "close" with 0x63.
  EXPECT_EQ(text->Phrases, (std::vector<std::string>{"Shop", "close", "gold", "open", "silver", "tier"}));
  // Newlines stand between phrases, with none after the last.
  EXPECT_EQ(text->Data, "Shop\nclose\ngold\nopen\nsilver\ntier");
  auto json = VocabularyOf(*cfg, "json");
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->Data, "{\"phrases\":[\"Shop\",\"close\",\"gold\",\"open\",\"silver\",\"tier\"]}");
  EXPECT_EQ(ContentType("json"), "application/json");
  EXPECT_EQ(ContentType("text"), "text/plain; charset=utf-8");
  EXPECT_EQ(Ext("json"), "json");
  EXPECT_EQ(Ext(""), "txt");

  // Escapes as the system's JSON writer does; nothing gives an empty list.
  model::Config odd;
  // Just the name is set, so it is the sole phrase. It gathers the characters that the writer
  // escapes though JSON would allow them raw: the angle brackets, the ampersand, U+2028 and
  // U+2029.
  odd.Name = "a<b>&c\u2028d\u2029";
  EXPECT_EQ(VocabularyOf(odd, "json")->Data, "{\"phrases\":[\"a\\u003cb\\u003e\\u0026c\\u2028d\\u2029\"]}");
  model::Config empty;
  // An empty name adds no phrase, and the list is written as [] and not as null.
  EXPECT_EQ(VocabularyOf(empty, "json")->Data, "{\"phrases\":[]}");
  EXPECT_EQ(VocabularyOf(empty, "text")->Data, "");
  auto unsupported = VocabularyOf(empty, "yaml");
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().message(), "vocabulary: unsupported format \"yaml\": want text or json");

  EXPECT_EQ(*ParseVocabularyFormat("json"), "json");
  EXPECT_EQ(*ParseVocabularyFormat("text"), "text");
  // Stricter than VocabularyOf, which takes "" as text. "txt" is a file extension returned by Ext,
  // not a format name.
  for (const char* bad : {"JSON", "", "txt"}) {
    auto f = ParseVocabularyFormat(bad);
    ASSERT_FALSE(f.ok()) << bad;
    EXPECT_EQ(f.error().message(), printfmt::Sprintf("invalid vocabulary format %q: want text or json", bad));
  }
}

}  // namespace
}  // namespace ot::experiment

namespace ot::experiment {
namespace {

// Each refusal of the filters, through the store path, the flushing path (read from the
// dataset), the SQL of the dataset reads and an entity-table export: the same text, wrapping
// ErrInvalidFilter, and nothing read.
TEST(Refusals, ReadTheSameOnEveryPath) {
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  testing::Workbench wb;
  auto live = testing::MustNew(wb.Of(cfg));
  ASSERT_NE(live, nullptr);
  // Workbench::Of gives both experiments the same scenario and experiment IDs, so each needs a
  // root of its own.
  testing::Workbench wb2;
  Options o = wb2.Of(cfg);
  o.Flushing = true;
  auto flushing = testing::MustNew(o);
  ASSERT_NE(flushing, nullptr);
  // Makes sure that the option took effect; otherwise both ReadInstances calls below could take
  // the same path and the comparison would show nothing.
  ASSERT_TRUE(flushing->Flushing());
  // Stands in for the dataset and fails the test if any SQL reaches it. ADD_FAILURE is used
  // because the lambda returns a value, which a fatal ASSERT does not allow.
  const model::DatasetQuery never = [](const Context&, int64_t, const std::string& sql,
                                       const std::vector<std::any>&) -> Result<model::DatasetRows> {
    ADD_FAILURE() << "read " << sql;
    return model::DatasetRows{};
  };
  struct Case {
    InstanceFilters filters;
    std::string want;
  };
  // The values sit just outside what each field type takes. 99999999999999999999 exceeds the int64
  // maximum of about 9.2e18, and 1e400 exceeds the double maximum of about 1.8e308. "1 " fails for
  // its trailing space, and the timestamp for its missing seconds. "caf\xc3" ends in the first
  // byte of an unfinished UTF-8 sequence, which the message shows as U+FFFD, the bytes ef bf bd.
  const Case cases[] = {
      {{.States = {"asleep"}}, "invalid instance filter: machine \"Account\" has no state \"asleep\""},
      {{.Predicates = {{"nope", FilterEq, "1"}}}, "invalid instance filter: machine \"Account\" has no field \"nope\""},
      {{.Predicates = {{"TurnNumber", FilterEq, "1"}}},
       "invalid instance filter: machine \"Account\" has no field \"TurnNumber\""},
      {{.Predicates = {{"visits", FilterEq, "1.0"}}},
       "invalid instance filter: field \"visits\" value \"1.0\" is not an integer"},
      {{.Predicates = {{"visits", FilterEq, "99999999999999999999"}}},
       "invalid instance filter: field \"visits\" value \"99999999999999999999\" is not an integer"},
      {{.Predicates = {{"balance", FilterEq, "1e400"}}},
       "invalid instance filter: field \"balance\" value \"1e400\" is not a number"},
      {{.Predicates = {{"balance", FilterEq, "1 "}}},
       "invalid instance filter: field \"balance\" value \"1 \" is not a number"},
      {{.Predicates = {{"tier", FilterEq, "bronze"}}},
       "invalid instance filter: field \"tier\" has no taxonomy value \"bronze\""},
      {{.Predicates = {{"tier", FilterLte, "gold"}}},
       "invalid instance filter: field \"tier\" is a taxonomy, which supports equality only (drop the .lte suffix)"},
      {{.Predicates = {{"item", FilterGte, "gold"}}},
       "invalid instance filter: field \"item\" is a catalog label, which supports equality only (drop the .gte "
       "suffix)"},
      {{.Predicates = {{"stall", FilterLte, ""}}},
       "invalid instance filter: field \"stall\" is a location, which supports equality only (drop the .lte "
       "suffix)"},
      {{.Predicates = {{"opened", FilterEq, "2024-05-01T00:00"}}},
       "invalid instance filter: field \"opened\" value \"2024-05-01T00:00\" is not a timestamp (want RFC3339, "
       "\"YYYY-MM-DD hh:mm:ss\", or \"YYYY-MM-DD\")"},
      {{.Predicates = {{"mood", FilterEq, "caf\xc3"}}},
       "invalid instance filter: field \"mood\" value \"caf\xef\xbf\xbd\" is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // Names the failing case by its expected text, as the checks in the inner loop do not say
    // which case they belong to.
    SCOPED_TRACE(c.want);
    // Neither experiment has been run: a refusal depends on the config and the filters alone.
    auto store = live->ReadInstances("Account", 0, 0, c.filters, false);
    auto flushed = flushing->ReadInstances("Account", 0, 0, c.filters, false);
    auto sql = ReadDatasetInstances(never, *cfg, "Account", 0, 0, c.filters, false);
    auto exported =
        live->Export(EntityTable{.Machine = "Account", .Filters = c.filters}, "csv", (wb.dir.path() / "out").string());
    // Collects the error of each path, with null for a path that accepted the filter, so the first
    // check in the loop fails if any of the four let it through. The pointers refer to the results
    // above, which live until the end of this pass.
    for (const Error* err : {store ? nullptr : &store.error(), flushed ? nullptr : &flushed.error(),
                             sql ? nullptr : &sql.error(), exported ? nullptr : &exported.error()}) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->message(), c.want);
      EXPECT_TRUE(ot::Is(*err, ErrInvalidFilter));
    }
  }
  // The cases share this output path, so one look at the end covers every refused export.
  EXPECT_FALSE(std::filesystem::exists(wb.dir.path() / "out"));
  // There is no fixture here to close the experiments, so the test does it and checks both
  // results.
  ASSERT_TRUE(live->Close().ok());
  ASSERT_TRUE(flushing->Close().ok());
}

}  // namespace
}  // namespace ot::experiment
