// Exports of a dataset: one file per table and view in name order with its row order, read back
// by DuckDB's Parquet reader and by a plain CSV reader; the refusals before and during a write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/csv/csv.h"
#include "base/testing/status_matchers.h"
#include "core/dataset/dataset.h"
#include "core/dataset/dataset_testing.h"
#include "core/dataset/export.h"
#include "core/engine/model/outcome.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {
namespace {

using ::ot::testing::IsOk;
using testing::TempDir;
using testing::TurnBatch;
using testing::TurnTable;
using Names = std::vector<std::string>;

// Binary mode keeps line endings as written, so tests can compare whole files byte for byte. A
// file that cannot be opened gives empty text rather than an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of a folder, by name.
Names Listing(const std::string& dir) {
  Names names;
  // The iterator throws when the folder is missing, so a test that expects an empty listing also
  // requires that the folder exists.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// The CSV file's records, each as its fields joined by "|".
Names CsvRows(const std::string& path) {
  auto records = csv::ParseCsv(Slurp(path));
  EXPECT_TRUE(records.has_value()) << path << ": " << (records ? "" : records.error().message());
  Names rows;
  if (!records) return rows;
  // Record 0 is the header line, so the expected lists start with the column names.
  for (size_t r = 0; r < records->size(); ++r) {
    std::string row;
    // Fields are joined without escaping, so test values should not contain "|" themselves.
    for (size_t c = 0; c < records->width(); ++c) row += (c > 0 ? "|" : "") + std::string(records->Field(r, c));
    rows.push_back(row);
  }
  return rows;
}

// Builds dataset files for the export tests. GoogleTest constructs a new fixture for each test, so
// every test works with its own dir_ and starts with no output folder. MakeDataset goes through
// Dataset for the log table and the synced turn, then through a plain DuckDB connection for the
// extra relations, and returns the path of a closed file.
class DatasetExport : public ::testing::Test {
 protected:
  // A dataset with a log table and, when `synced`, a synced turn; `extra` statements then run on
  // the closed file to add relations of every ordering rule.
  std::string MakeDataset(const std::string& name, bool synced, const Names& extra) {
    std::string path = dir_.File(name);
    Options options;
    options.tables = {TurnTable("main", "log")};
    auto opened = Dataset::Open(path, &config_, options);
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    (*opened)->Append({"main", "log"}, TurnBatch(1, 2));
    // The SyncedTurn change is the one difference between the two kinds of dataset. With an empty
    // change list the log rows are still appended, but an export of tables is refused with
    // ErrNeverSynced.
    EXPECT_THAT((*opened)->Commit(synced ? std::vector<Change>{SyncedTurn{1}} : std::vector<Change>{}), IsOk());
    // The dataset gives up the file here, before a second DuckDB instance opens it for writing.
    EXPECT_THAT((*opened)->Close(), IsOk());
    auto db = duckdb::Open(Context::Background(), path, /*read_only=*/false);
    EXPECT_TRUE(db.has_value()) << db.error().message();
    for (const std::string& sql : extra) {
      auto done = db->Exec(Context::Background(), sql);
      EXPECT_THAT(done, IsOk()) << sql << ": " << done.error().message();
    }
    // Closed again so that the export under test can open the file itself.
    EXPECT_THAT(db->Close(), IsOk());
    return path;
  }

  // A synced dataset whose relations meet different ordering rules: event_log has the log key,
  // edges from and to, cow the entity key with rowid, and the view grid row and col. The table
  // with a quote in its name meets no rule. Rows are inserted out of key order, so a file in the
  // right order shows that the export sorted them.
  std::string Synced() {
    return MakeDataset(
        "a.duckdb", true,
        {
            "CREATE TABLE event_log (turn BIGINT, partition INTEGER, seq INTEGER, payload VARIANT)",
            "INSERT INTO event_log VALUES (2, 0, 1, 'late'::VARIANT), (1, 1, 0, 7::VARIANT), "
            "(1, 0, 2, [1, 2]::VARIANT), (1, 0, 1, {'k': 'v'}::VARIANT)",
            R"(CREATE TABLE edges ("from" VARCHAR, "to" VARCHAR))",
            "INSERT INTO edges VALUES ('b', 'a'), ('a', 'c'), ('a', 'b')",
            "CREATE TABLE cow (turn BIGINT, partition INTEGER, entity_type VARCHAR, instance_id BIGINT, "
            "state VARCHAR)",
            "INSERT INTO cow VALUES (1, 0, 'cow', 2, 'first'), (0, 0, 'cow', 5, 'x'), "
            "(1, 0, 'cow', 2, 'second')",
            "CREATE VIEW grid AS SELECT * FROM (VALUES (2, 1, 'c'), (1, 2, 'b'), (1, 1, 'a')) t(row, col, v)",
            R"(CREATE TABLE "odd ""name" (v INTEGER))",
            R"(INSERT INTO "odd ""name" VALUES (1))",
        });
  }

  // The folder is not created here; tests rely on Export to make it, or check that it did not.
  std::string Out() const { return dir_.File("out"); }

  TempDir dir_;
  // Dataset::Open is given the address of this member, so it outlasts the datasets that a test
  // opens.
  model::Config config_ = testing::TestConfig();
};

// With an empty Tables every relation of schema main is exported, the view included. The test
// checks the reported paths, the folder and then the rows of each added relation.
TEST_F(DatasetExport, TablesExportOneOrderedCsvPerRelationInNameOrder) {
  std::string path = Synced();
  auto exported = Export(Context::Background(), File{path}, {.format = "csv", .source = Tables{}, .dir = Out()});
  ASSERT_FALSE(exported.failure) << exported.failure->message();
  Names expected;
  for (const char* name : {"cow", "edges", "event_log", "grid", "log", "odd \"name"}) {
    expected.push_back(Out() + "/" + name + ".csv");
  }
  EXPECT_EQ(exported.paths, expected);
  // The listing is compared as a whole, so a temporary file left beside the targets would fail
  // here too.
  EXPECT_EQ(Listing(Out()), (Names{"cow.csv", "edges.csv", "event_log.csv", "grid.csv", "log.csv", "odd \"name.csv"}));

  EXPECT_EQ(CsvRows(Out() + "/edges.csv"), (Names{"from|to", "a|b", "a|c", "b|a"}));
  EXPECT_EQ(CsvRows(Out() + "/grid.csv"), (Names{"row|col|v", "1|1|a", "1|2|b", "2|1|c"}));
  // Rows of one entity in one turn keep the order in which they were inserted.
  EXPECT_EQ(CsvRows(Out() + "/cow.csv"), (Names{"turn|partition|entity_type|instance_id|state", "0|0|cow|5|x",
                                                "1|0|cow|2|first", "1|0|cow|2|second"}));
  // VARIANT values appear as JSON, so the text late keeps its quotes and the list has no space.
  // The key sorts by turn, then partition, then seq: the row inserted first, with turn 2, comes
  // last, and 1|1|0 follows 1|0|2 because partition outranks seq.
  EXPECT_EQ(CsvRows(Out() + "/event_log.csv"),
            (Names{"turn|partition|seq|payload", R"(1|0|1|{"k":"v"})", "1|0|2|[1,2]", "1|1|0|7", R"(2|0|1|"late")"}));
  // The identifier doubles the quote in SQL, while the file name carries it once, as the table
  // name does.
  EXPECT_EQ(CsvRows(Out() + "/odd \"name.csv"), (Names{"v", "1"}));
}

// event_log is asked twice and before edges, yet each file is written once and edges comes first,
// since the selection is deduplicated and sorted.
TEST_F(DatasetExport, ParquetIsReadBackByDuckDBWithTheSameRows) {
  std::string path = Synced();
  auto exported = Export(Context::Background(), File{path},
                         {.format = "parquet", .source = Tables{{"event_log", "edges", "event_log"}}, .dir = Out()});
  ASSERT_FALSE(exported.failure) << exported.failure->message();
  EXPECT_EQ(exported.paths, (Names{Out() + "/edges.parquet", Out() + "/event_log.parquet"}));

  // The files are read through a database other than the dataset, so the rows can come only from
  // the Parquet files.
  auto db = duckdb::Open(Context::Background(), "", /*read_only=*/false);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  const std::vector<duckdb::Value> log_file = {duckdb::Value(Out() + "/event_log.parquet")};
  // The query has no ORDER BY, so the comparison below checks the order in which the export stored
  // the rows.
  auto rows = db->Query(Context::Background(), duckdb::QueryMode::kAsWritten,
                        "SELECT turn, seq, payload::VARCHAR FROM read_parquet(?)", log_file);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  // Partition is not selected, which is why seq runs 1, 2, 0 within turn 1: the row with seq 0
  // belongs to partition 1.
  std::vector<std::vector<duckdb::Value>> expected = {{int64_t{1}, int64_t{1}, R"({"k":"v"})"},
                                                      {int64_t{1}, int64_t{2}, "[1,2]"},
                                                      {int64_t{1}, int64_t{0}, "7"},
                                                      {int64_t{2}, int64_t{1}, R"("late")"}};
  // The sizes must match before the loop, which indexes both lists by the expected count.
  ASSERT_EQ(rows->rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows->rows[i], expected[i]) << "row " << i;
  const std::vector<duckdb::Value> edges_file = {duckdb::Value(Out() + "/edges.parquet")};
  auto edges = db->Query(Context::Background(), duckdb::QueryMode::kAsWritten,
                         "SELECT \"from\" || \"to\" FROM read_parquet(?)", edges_file);
  ASSERT_TRUE(edges.has_value()) << edges.error().message();
  ASSERT_EQ(edges->rows.size(), 3u);
  // The stored order is ab, ac, ba, so checking the first and last rows is enough to tell it from
  // the insertion order ba, ac, ab.
  EXPECT_EQ(edges->rows[0][0], duckdb::Value("ab"));
  EXPECT_EQ(edges->rows[2][0], duckdb::Value("ba"));
}

// Covers the Opened source, a bound query argument and nested folders: neither out nor out/deeper
// exists before the export.
TEST_F(DatasetExport, QueryOfAnOpenDatasetWritesJsonLinesUnderItsName) {
  std::string path = dir_.File("open.duckdb");
  Options options;
  options.tables = {TurnTable("main", "log")};
  auto ds = Dataset::Open(path, &config_, options);
  ASSERT_TRUE(ds.has_value()) << ds.error().message();
  (*ds)->Append({"main", "log"}, TurnBatch(3, 4));
  // The appended rows are drained first, so that the export's read transaction can count them.
  ASSERT_THAT((*ds)->Drain(), IsOk());
  // A query export needs no synced turn.
  auto exported = Export(Context::Background(), Opened{ds->get()},
                         {.format = "jsonl",
                          .source = Query{"counts",
                                          "SELECT turn, count(*) AS n FROM main.log WHERE v >= ? GROUP BY turn",
                                          {duckdb::Value(int64_t{1})}},
                          .dir = Out() + "/deeper"});
  ASSERT_FALSE(exported.failure) << exported.failure->message();
  EXPECT_EQ(exported.paths, Names{Out() + "/deeper/counts.jsonl"});
  // The whole file is compared: one object per line, numbers without quotes, and a newline after
  // the last row.
  EXPECT_EQ(Slurp(Out() + "/deeper/counts.jsonl"), "{\"turn\":3,\"n\":3}\n");
  // Opened holds a plain pointer from ds, so the dataset is closed only after the export has
  // returned.
  ASSERT_THAT((*ds)->Close(), IsOk());
}

// Every case must fail with no paths and without creating the output folder, so these checks have
// to run before Export makes the directory.
TEST_F(DatasetExport, RefusalsBeforeAnythingIsWritten) {
  std::string never = MakeDataset("never.duckdb", false, {});
  std::string path = Synced();
  struct Case {
    std::string what;
    ExportFrom from;
    ExportOptions options;
    std::string message;
  };
  // The format and folder cases name a dataset file that does not exist. Getting their own
  // messages, and not one about the missing file, shows that options are checked before the
  // dataset is opened. In the unknown table case log is valid, but nothing is written for it,
  // because the selection is checked as a whole first.
  const Case cases[] = {
      {"format",
       File{dir_.File("missing.duckdb")},
       {.format = "xml", .source = Tables{}, .dir = Out()},
       R"(export: unknown format "xml": want csv, parquet or jsonl)"},
      {"folder",
       File{dir_.File("missing.duckdb")},
       {.format = "csv", .source = Tables{}, .dir = ""},
       "export: no output directory"},
      {"never synced",
       File{never},
       {.format = "csv", .source = Tables{}, .dir = Out()},
       "export: dataset " + never + " (ot.meta has no synced_turn): " + std::string(ErrNeverSynced.message())},
      {"unknown table",
       File{path},
       {.format = "csv", .source = Tables{{"log", "nope"}}, .dir = Out()},
       R"(export: the dataset has no table "nope"; its tables are cow, edges, event_log, grid, log, odd "name)"},
      {"no source", File{path}, {.format = "csv", .source = {}, .dir = Out()}, "export: no export source (got <nil>)"},
      {"not a dataset", File{dir_.File("out.txt")}, {.format = "csv", .source = Tables{}, .dir = Out()}, ""},
  };
  // Written before the loop because the last case opens this file as a dataset.
  std::ofstream(dir_.File("out.txt")) << "plain text";
  for (const Case& c : cases) {
    auto exported = Export(Context::Background(), c.from, c.options);
    ASSERT_TRUE(exported.failure.has_value()) << c.what;
    // An empty message marks a case where only the failure itself is checked, not its wording.
    if (!c.message.empty()) {
      EXPECT_EQ(exported.failure->message(), c.message) << c.what;
    }
    EXPECT_TRUE(exported.paths.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Out())) << c.what;
  }
  auto never_synced = Export(Context::Background(), File{never}, {.format = "csv", .source = Tables{}, .dir = Out()});
  // Equal text would not prove the identity of the error; Is must still find ErrNeverSynced
  // beneath the added prefix.
  EXPECT_TRUE(Is(*never_synced.failure, ErrNeverSynced));
}

TEST_F(DatasetExport, NamesThatAreNoPlainFileNameNeverLeaveTheFolder) {
  std::string path = Synced();
  // The names cover a parent folder, a subfolder, a bare "..", no name at all and an absolute
  // path, which would replace the folder if joined to it as a std::filesystem path.
  for (const std::string name : {"../escape", "a/b", "..", "", "/tmp/abs"}) {
    auto exported = Export(Context::Background(), File{path},
                           {.format = "csv", .source = Query{name, "SELECT 1 AS x", {}}, .dir = Out()});
    ASSERT_TRUE(exported.failure.has_value()) << name;
    EXPECT_EQ(exported.failure->message(), "export: \"" + name + "\" does not name a file") << name;
  }
  // Kept out of the loop because the message escapes the backslash: the name a\b is reported as
  // "a\\b", while the loop expects each name to appear unchanged.
  auto backslash = Export(Context::Background(), File{path},
                          {.format = "csv", .source = Query{"a\\b", "SELECT 1 AS x", {}}, .dir = Out()});
  ASSERT_TRUE(backslash.failure.has_value());
  EXPECT_EQ(backslash.failure->message(), R"(export: "a\\b" does not name a file)");
  // The name ../escape, resolved from out, would have landed here, beside the folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("escape.csv")));
  // Unlike the refusals above, a bad file name is found after the folder has been created, so it
  // exists and is empty.
  EXPECT_TRUE(Listing(Out()).empty());

  // A table whose name holds a slash stops the export there; the files before it stay.
  std::string odd = MakeDataset("odd.duckdb", true, {R"(CREATE TABLE "../x" (v INTEGER))"});
  // The name ../x sorts before log, since "." precedes letters in byte order. The export therefore
  // stops at its first relation and reports no paths.
  auto exported = Export(Context::Background(), File{odd}, {.format = "csv", .source = Tables{}, .dir = Out()});
  ASSERT_TRUE(exported.failure.has_value());
  EXPECT_EQ(exported.failure->message(), R"(export: "../x" does not name a file)");
  EXPECT_TRUE(exported.paths.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.csv")));
}

// A query export runs the caller's text confined: it cannot read another file into the export,
// and closing the COPY's parenthesis itself gives it no statement of its own that writes.
TEST_F(DatasetExport, AQueryReachesNoFileButItsDataset) {
  std::string path = Synced();
  std::string secret = dir_.File("secret.csv");
  // The file really exists and is valid CSV, so a failure to read it cannot be put down to a
  // missing file.
  std::ofstream(secret) << "word\nswordfish\n";
  std::string planted = dir_.File("planted.csv");
  // The second text is shaped for splicing: placed inside COPY ( ... ), it would read as one
  // complete COPY to the planted file followed by the start of another, with balanced parentheses.
  // The others read a foreign file, append a second statement, or replace the SELECT with a COPY,
  // an ATTACH or a CREATE TABLE.
  const std::string attacks[] = {
      "SELECT * FROM read_csv(" + sqlname::SQLString(secret) + ")",
      "SELECT 1 AS x) TO " + sqlname::SQLString(planted) + " (FORMAT csv); COPY (SELECT 2 AS x",
      "SELECT 1 AS x; COPY (SELECT 'owned' AS x) TO " + sqlname::SQLString(planted) + " (FORMAT csv)",
      "COPY (SELECT 'owned' AS x) TO " + sqlname::SQLString(planted) + " (FORMAT csv)",
      "ATTACH " + sqlname::SQLString(dir_.File("other.duckdb")) + " AS other",
      "CREATE TABLE memory.main.stash AS SELECT 1 AS x",
  };
  for (const std::string& sql : attacks) {
    auto exported =
        Export(Context::Background(), File{path}, {.format = "csv", .source = Query{"out", sql, {}}, .dir = Out()});
    ASSERT_TRUE(exported.failure.has_value()) << sql;
    EXPECT_TRUE(exported.paths.empty()) << sql;
    EXPECT_TRUE(Listing(Out()).empty()) << sql;
    EXPECT_FALSE(std::filesystem::exists(planted)) << sql;
    // Attaching a path that does not exist would make DuckDB create the database, so its absence
    // shows the statement had no effect.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("other.duckdb"))) << sql;
  }
  // The dataset itself stays readable, for an open dataset too.
  auto exported = Export(Context::Background(), File{path},
                         {.format = "csv", .source = Query{"out", "SELECT count(*) AS n FROM log", {}}, .dir = Out()});
  ASSERT_FALSE(exported.failure) << exported.failure->message();
  // The two rows are those MakeDataset appended to log; the same file still exports after all the
  // refused texts.
  EXPECT_EQ(CsvRows(Out() + "/out.csv"), (Names{"n", "2"}));
}

TEST_F(DatasetExport, AQueryThatFailsAsItsRowsAreWrittenLeavesNoFile) {
  std::string path = Synced();
  // The cast works for i from 0 to 4999 and fails at 5000, where the text becomes x. The statement
  // is therefore valid when it is prepared and fails only while running, past DuckDB's first
  // 2048-row vectors, when output may already have begun.
  auto exported = Export(Context::Background(), File{path},
                         {.format = "jsonl",
                          .source = Query{"out",
                                          "SELECT CAST(CASE WHEN i < 5000 THEN '1' ELSE 'x' END AS INTEGER) AS v "
                                          "FROM range(10000) t(i)",
                                          {}},
                          .dir = Out()});
  ASSERT_TRUE(exported.failure.has_value());
  // The typed error must stay reachable beneath the export prefix, so callers can tell a failed
  // statement from other failures.
  EXPECT_NE(As<model::StatementError>(*exported.failure), nullptr) << exported.failure->message();
  // Neither the target nor its temporary file may remain after the failure.
  EXPECT_TRUE(Listing(Out()).empty());
}

}  // namespace
}  // namespace ot::dataset
