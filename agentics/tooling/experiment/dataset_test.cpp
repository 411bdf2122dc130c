// The dataset tools over a real run's DuckDB dataset: bounded answers, and SQL from a model run
// confined so that it reaches no file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agentics/tooling/experiment/dataset.h"
#include "agentics/tooling/experiment/experiment.h"
#include "base/testing/scratch_dir.h"
#include "core/dataset/read.h"
#include "core/duckdb/confined.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::experimenttools {
namespace {

using namespace std::chrono_literals;
using registry::HerdText;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Tests the dataset tools through their JSON arguments and replies, against a run made afresh for
// each test. SetUp deploys a scenario, starts three turns and waits for the end, so the tests find
// a finished dataset. Query wraps SQL into an argument object, and Call turns success and failure
// alike into one string to compare. ConfinedLimitsTest inherits all this and replaces just the
// backend's confined query, while the FileURI test needs no fixture.
class DatasetTest : public registry::LiveWorldTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since the deployment builds on its world.
    LiveWorldTest::SetUp();
    Deploy(ada, ada_home, HerdText("mine"));
    // The reply says "running" because the turns go on in the background after the call, which is
    // why the loop below has to wait.
    ASSERT_EQ(Call(*RunExperiment(reg, {}), as_ada, R"({"turns":3})"), slugs + R"(,"status":"running"})");
    auto status = GetRunStatus(reg);
    // Polls at most 300 times with 50 ms between, which makes about 15 seconds of sleep. The empty
    // arguments name no scenario.
    for (int i = 0; i < 300 && Call(*status, as_ada, "").find(R"("done":true)") == std::string::npos; ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  std::string Call(const tooling::Entry& tool, const tooling::Caller& caller, std::string_view arguments) {
    Result<std::string> out = tool.Invoke(ctx, caller, arguments);
    // The prefix is added here, so a test can tell a failure from a reply, which begins with a
    // brace.
    return out.ok() ? *out : "error: " + out.error().message();
  }
  std::string Query(const tooling::Entry& tool, const std::string& sql, const std::string& more = "") {
    // Marshalling escapes quotes and NUL bytes, both of which occur in the statements below;
    // pasting the SQL in raw would break the JSON.
    Result<std::string> quoted = jsonrecord::Marshal(sql);
    // "more" must bring its own leading comma, as in ,"limit":20000.
    return Call(tool, as_ada, slugs + R"(,"sql":)" + *quoted + more + "}");
  }
  const tooling::Caller as_ada = tooling::Request{.Caller = models::ByToken{ada}};
  // An object without its closing brace: each use appends further fields, if it has some, and then
  // the brace.
  const std::string slugs = R"({"lab":"acme","workbench":"ada","scenario":"mine")";
};

size_t Rows(const std::string& out) {
  models::DatasetRows rows;
  // An error text does not parse as rows. It gives a count that no test expects, so the comparison
  // fails rather than passing for an empty result.
  if (!jsonrecord::Unmarshal(out, rows).ok()) return 999999;
  return rows.Rows.size();
}

TEST_F(DatasetTest, AnswersAreBounded) {
  auto query = QueryDataset(reg);
  const std::string many = Query(*query, "select range from range(5000)");
  // No limit was sent, so the default of 1000 applies and the reply says that rows were left out.
  EXPECT_EQ(Rows(many), 1000u);
  EXPECT_THAT(many, HasSubstr(R"("truncated":true)"));
  // The query has 20000 rows and asks for them all, yet the ceiling of 10000 holds.
  EXPECT_EQ(Rows(Query(*query, "select range from range(20000)", R"(,"limit":20000)")), 10000u);
  EXPECT_EQ(Query(*query, "select 1 as one"), R"({"columns":["one"],"rows":[[1]]})");
  auto check = CheckSQL(reg);
  // Of 100 rows, a check returns kCheckSQLRows.
  EXPECT_EQ(Rows(Query(*check, "select range * 2 from range(100)")), 5u);
  EXPECT_THAT(Query(*check, "select no_such_column from range(3)"), HasSubstr("no_such_column"));
  EXPECT_THAT(Call(*DescribeDataset(reg), as_ada, slugs + "}"), StartsWith(R"({"tables":[)"));
}

TEST_F(DatasetTest, ModelWrittenSQLReachesNoFile) {
  ot::testing::ScratchDir outside{"ot-dataset-outside"};
  // The file really exists, so a refusal to read it cannot be put down to a missing file.
  const fs::path secret = outside.Write("secret.csv", "a,b\n1,2\n");
  const fs::path other_db = outside / "other.duckdb";
  const std::string written = (outside / "written.csv").string();
  auto query = QueryDataset(reg);
  auto check = CheckSQL(reg);
  // Each statement tries another way out: writing, reading, attaching a database, loading an
  // extension, changing a setting, hiding a second statement behind a semicolon, or hiding text
  // behind a NUL byte.
  const std::vector<std::string> statements = {
      "COPY (SELECT 1) TO '" + written + "'",
      "select * from read_text('" + secret.string() + "')",
      "select * from read_csv('" + secret.string() + "')",
      "select * from read_parquet('" + secret.string() + "')",
      "ATTACH '" + other_db.string() + "' AS other",
      "INSTALL httpfs",
      "LOAD httpfs",
      "SET enable_external_access = true",
      "PRAGMA profiling_output = '" + written + "'",
      "select 1; select * from read_text('" + secret.string() + "')",
      std::string("select 1\0 from range(1)", 24),
  };
  for (const std::string& sql : statements) {
    // Adds the statement to a failure message, since the expectations look alike on every pass.
    SCOPED_TRACE(sql);
    EXPECT_THAT(Query(*query, sql), StartsWith("error: "));
    EXPECT_THAT(Query(*check, sql), StartsWith("error: "));
  }
  // The explicit length of 9 keeps the NUL: eight characters of "select 1" and the byte after
  // them. Built from the literal alone, the string would stop before it.
  EXPECT_THAT(Query(*query, std::string("select 1\0", 9)), HasSubstr("the statement holds a NUL byte"));
  // Profiling may be switched on, but its output cannot be sent to a file.
  Query(*query, "PRAGMA enable_profiling");
  // Runs a query while profiling is on, so that output sent to a file would exist by the time the
  // files are checked.
  Query(*query, "select 1");
  std::ifstream in(secret);
  // An error reply does not prove that nothing happened, so the disk is checked too: the file is
  // unchanged and neither target was created.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a,b\n1,2\n");
  EXPECT_FALSE(fs::exists(written));
  EXPECT_FALSE(fs::exists(other_db));
}

TEST_F(DatasetTest, DownloadsListTheExportedFilesWithALocalLink) {
  auto download = DownloadDataset(reg);
  // The message quotes the rejected format and lists the accepted ones, so a model can correct its
  // call.
  EXPECT_EQ(Call(*download, as_ada, slugs + R"(,"format":"xlsx"})"),
            "error: unknown format \"xlsx\": want csv, parquet or jsonl");
  const std::string csv = Call(*download, as_ada, slugs + "}");
  EXPECT_THAT(csv, StartsWith(R"({"format":"csv","files":[{"name":")"));
  EXPECT_THAT(csv, HasSubstr(R"("note":"no cloud bucket configured; returning the local file listing")"));
  EXPECT_THAT(csv, HasSubstr(R"("resource_link":{"type":"resource_link","uri":"file://)"));
  EXPECT_THAT(csv, HasSubstr(R"(/exports/csv","name":"exported dataset directory"})"));
  // The key must be absent, not present with an empty list.
  EXPECT_EQ(csv.find("signed_urls"), std::string::npos);
  EXPECT_THAT(Call(*download, as_ada, slugs + R"(,"format":" Parquet "})"), StartsWith(R"({"format":"parquet",)"));
}

// The registry's confined queries with the time limit of their session shortened, so that a
// runaway query meets it within the test.
class ConfinedLimitsTest : public DatasetTest {
 protected:
  // Begins with the native backend and overrides one member, so the rest of the dataset handling
  // stays as it is.
  ostrel::DatasetBackend Backend() const override {
    ostrel::DatasetBackend backend = ostrel::NativeDataset();
    backend.Confined = [](const std::string& path) {
      // The path is captured by value because the returned query is called later, when the
      // reference parameter may be gone.
      return ostrel::ConfinedDatasetQuery([path](const Context& call, int64_t row_limit, const std::string& sql,
                                                 const std::vector<duckdb::Value>& args) {
        duckdb::QuerySpec spec = dataset::ConfinedSpec(path, row_limit, sql, args);
        // Changed after ConfinedSpec has built the spec, so the other limits of the confined
        // session still apply.
        spec.guard.timeout = 1s;
        return duckdb::RunQuery(call, spec);
      });
    };
    return backend;
  }
};

TEST_F(ConfinedLimitsTest, ARunawayQueryEndsAtTheTimeLimitAndTheNextOneRuns) {
  auto query = QueryDataset(reg);
  auto check = CheckSQL(reg);
  // A cross join of 10^12 and 10 rows gives 10^13 rows to count, far more than one second allows.
  const std::string runaway = "select count(*) from range(1000000000000) a, range(10) b";
  EXPECT_THAT(Query(*query, runaway), HasSubstr("duckdb execution interrupted"));
  EXPECT_THAT(Query(*check, runaway), HasSubstr("duckdb execution interrupted"));
  // An interrupted query must not spoil the ones after it.
  EXPECT_EQ(Query(*query, "select 1 as one"), R"({"columns":["one"],"rows":[[1]]})");
  EXPECT_THAT(Query(*check, std::string("select 1\0", 9)), HasSubstr("the statement holds a NUL byte"));
}

TEST_F(DatasetTest, AQueryPastTheMemoryLimitFailsAndTheNextOneRuns) {
  auto query = QueryDataset(reg);
  // A list of 200 million numbers cannot spill: past 512 MB it fails in the database.
  const std::string greedy = "select len(list(range)) from range(200000000)";
  EXPECT_THAT(Query(*query, greedy), AllOf(StartsWith("error: "), HasSubstr("Out of Memory")));
  // The same statement through check_sql shows that a small row limit does not lift the memory
  // limit: the list is built before its single row is returned.
  EXPECT_THAT(Query(*CheckSQL(reg), greedy), AllOf(StartsWith("error: "), HasSubstr("Out of Memory")));
  EXPECT_EQ(Query(*query, "select 1 as one"), R"({"columns":["one"],"rows":[[1]]})");
}

TEST(FileURI, EscapesWhatAURICannotHold) {
  EXPECT_EQ(FileURI("/data/exports/csv"), "file:///data/exports/csv");
  // Here "%" itself becomes "%25", while the slashes stay.
  EXPECT_EQ(FileURI("/My Data/100%/a#b?c"), "file:///My%20Data/100%25/a%23b%3Fc");
  // The two accented letters are two bytes each, C3 A9 and C3 A0, and the tab is a control byte,
  // written with its leading zero as "%09".
  EXPECT_EQ(FileURI("/d\xc3\xa9j\xc3\xa0/\t"), "file:///d%C3%A9j%C3%A0/%09");
}

}  // namespace
}  // namespace ot::experimenttools
