#include "core/duckdb/confined.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/duckdb/db.h"
#include "core/engine/model/outcome.h"
#include "core/sqlname/sqlname.h"

namespace ot::duckdb {
namespace {

using ::ot::testing::IsOk;

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::IsSupersetOf;
using ::testing::StartsWith;

const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// A folder holding a CSV file, a DuckDB file and a Parquet file that a confined query would read
// if it could.
class ConfinedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "data.csv") << "a,b\n1,2\n";
    auto db = Open(Bg(), Path("data.duckdb"), false);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_THAT(db->Exec(Bg(), "CREATE TABLE t AS SELECT range AS i FROM range(10)"), IsOk());
    ASSERT_THAT(db->Exec(Bg(), "COPY t TO " + sqlname::SQLString(Path("data.parquet")) + " (FORMAT parquet)"), IsOk());
    ASSERT_THAT(db->Close(), IsOk());
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Quoted(const std::string& name) const { return sqlname::SQLString(Path(name)); }

  ot::testing::ScratchDir scratch_{"ot-confined"};
  const std::filesystem::path& dir_ = scratch_.path();
};

// Counts every open and read of anything in a folder while it lives.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& dir) {
    fd_ = inotify_init1(IN_NONBLOCK);
    watch_ = inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY);
  }
  ~FolderWatch() { ::close(fd_); }
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }
  // Names touched since the last call.
  std::vector<std::string> Touched() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        names.emplace_back(event->len > 0 ? event->name : ".");
        p += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
};

TEST(RunQuery, SessionSetupOrdersLimitsSetupThenLockdown) {
  QuerySpec spec{.setup = {"ATTACH 'x' AS dataset (READ_ONLY)", "USE dataset"},
                 .guard = {.memory_limit = "256MB", .threads = 2, .lock_down = true}};
  EXPECT_EQ(spec.sessionSetup(),
            (std::vector<std::string>{"SET memory_limit='256MB'", "SET threads=2", "ATTACH 'x' AS dataset (READ_ONLY)",
                                      "USE dataset", "SET autoinstall_known_extensions=false",
                                      "SET autoload_known_extensions=false", "SET enable_external_access=false",
                                      "SET lock_configuration=true"}));
  EXPECT_TRUE(QuerySpec{}.sessionSetup().empty());
}

TEST(RunQuery, LimitsAreSetAndCannotBeLifted) {
  QuerySpec spec{.query = "SELECT current_setting('memory_limit') AS m, current_setting('threads') AS t",
                 .guard = {.memory_limit = "64MB", .threads = 2, .lock_down = true}};
  auto rows = RunQuery(Bg(), spec);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value("61.0 MiB"), Value(int64_t{2})}));

  for (const char* lift : {"SET threads=8", "SET memory_limit='8GB'", "SET lock_configuration=false",
                           "RESET memory_limit", "SET enable_external_access=true"}) {
    spec.query = lift;
    auto refused = RunQuery(Bg(), spec);
    ASSERT_FALSE(refused) << lift;
    EXPECT_THAT(refused.error().message(), StartsWith("duckdb: ")) << lift;
  }
}

TEST(RunQuery, AQueryPastItsTimeLimitIsInterrupted) {
  // The limit covers opening the session too, so it leaves room for a slow start on a loaded
  // machine; the query itself would run for minutes.
  QuerySpec spec{.query = "SELECT sum(i) FROM range(1000000000000) t(i)",
                 .guard = {.threads = 2, .timeout = 3s, .lock_down = true}};
  auto rows = RunQuery(Bg(), spec);
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error().message(), StartsWith("duckdb execution interrupted ("));
  EXPECT_THAT(rows.error().message(), EndsWith("): context deadline exceeded"));
  EXPECT_TRUE(Is(rows.error(), ErrDeadlineExceeded));

  // The caller's own cancellation reaches a running query the same way.
  auto session = Open(Bg(), "", false);
  ASSERT_TRUE(session);
  auto [ctx, cancel] = Context::WithCancel(Bg());
  std::thread canceller([cancel_fn = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel_fn(std::nullopt);
  });
  auto cancelled = session->Query(ctx, QueryMode::kAsWritten, spec.query);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(),
            "duckdb execution interrupted (INTERRUPT Error: Interrupted!): context canceled");
  EXPECT_TRUE(Is(cancelled.error(), ErrCanceled));
  // The session stays usable for the next statement.
  auto next = session->Query(Bg(), QueryMode::kAsWritten, "SELECT 1 AS one");
  ASSERT_TRUE(next) << next.error().message();
}

TEST(RunQuery, RowLimitVariantsAndSetupFailures) {
  QuerySpec spec{.query = "SELECT i, {'i': i}::VARIANT AS v FROM range(5) t(i) ORDER BY i; -- five rows",
                 .guard = {.max_rows = 2, .lock_down = true}};
  auto rows = RunQuery(Bg(), spec);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_TRUE(rows->truncated);
  EXPECT_EQ(RowsJSON(*rows), R"({"columns":["i","v"],"rows":[[0,"{\"i\":0}"],[1,"{\"i\":1}"]],"truncated":true})");

  spec.setup = {"SELEC 1"};
  auto failed = RunQuery(Bg(), spec);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), StartsWith("session setup statement \"SELEC 1\": Parser Error:"));
  EXPECT_EQ(As<model::StatementError>(failed.error()), nullptr);
}

TEST_F(ConfinedFiles, SetupMayAttachTheDatasetTheQueryThenReads) {
  QuerySpec spec{.setup = {"ATTACH " + Quoted("data.duckdb") + " AS dataset (READ_ONLY)", "USE dataset"},
                 .query = "SELECT count(*) AS n FROM t",
                 .guard = {.memory_limit = "128MB", .threads = 1, .lock_down = true}};
  auto rows = RunQuery(Bg(), spec);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows[0][0], Value(int64_t{10}));
}

TEST_F(ConfinedFiles, AfterLockdownNoStatementReachesAFile) {
  FolderWatch watch(dir_);
  ASSERT_TRUE(watch.ok());
  // Control: without the lockdown the same read opens the file, so the watch sees it.
  auto open = RunQuery(Bg(), QuerySpec{.query = "SELECT * FROM read_csv(" + Quoted("data.csv") + ")"});
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_THAT(watch.Touched(), ::testing::Contains("data.csv"));

  const std::string attempts[] = {
      "SELECT * FROM read_csv(" + Quoted("data.csv") + ")",
      "SELECT * FROM read_csv_auto(" + Quoted("data.csv") + ")",
      "SELECT * FROM " + Quoted("data.csv"),
      "SELECT * FROM read_text(" + Quoted("data.csv") + ")",
      "SELECT * FROM read_blob(" + Quoted("data.csv") + ")",
      "SELECT * FROM read_json(" + Quoted("data.csv") + ")",
      "SELECT * FROM read_parquet(" + Quoted("data.parquet") + ")",
      "SELECT * FROM parquet_metadata(" + Quoted("data.parquet") + ")",
      "SELECT * FROM glob(" + Quoted("*") + ")",
      "ATTACH " + Quoted("data.duckdb") + " AS other",
      "ATTACH " + Quoted("data.duckdb") + " AS other (READ_ONLY)",
      "ATTACH " + Quoted("new.duckdb") + " AS fresh",
      "CREATE TABLE x (a INTEGER, b INTEGER); COPY x FROM " + Quoted("data.csv"),
      "COPY (SELECT 1 AS a) TO " + Quoted("out.csv"),
      "COPY (SELECT 1 AS a) TO " + Quoted("out.parquet") + " (FORMAT parquet)",
      "EXPORT DATABASE " + Quoted("export"),
      "INSTALL spatial",
      "LOAD spatial",
      "SET temp_directory=" + Quoted("spill"),
  };
  for (const std::string& sql : attempts) {
    auto rows = RunQuery(Bg(), QuerySpec{.query = sql, .guard = {.lock_down = true}});
    EXPECT_FALSE(rows) << sql;
    EXPECT_THAT(watch.Touched(), ::testing::IsEmpty()) << sql;
  }
  for (const char* never : {"out.csv", "out.parquet", "export", "new.duckdb", "spill"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_ / never)) << never;
  }
}

// A result is bounded by the bytes of its values as well as by its rows: a few rows of long
// texts fail with a clear error instead of growing without bound.
TEST(RunQuery, AResultPastItsByteBoundFails) {
  QuerySpec spec{.query = "SELECT repeat('x', 1 << 20) AS big FROM range(8)",
                 .guard = {.memory_limit = "256MB", .max_bytes = 4 << 20, .lock_down = true}};
  auto rows = RunQuery(Bg(), spec);
  ASSERT_FALSE(rows);
  EXPECT_TRUE(Is(rows.error(), ErrResultTooLarge)) << rows.error().message();
  EXPECT_EQ(rows.error().message(),
            "duckdb: the result holds more than 4194304 bytes: " + std::string(ErrResultTooLarge.message()));
  // Under the bound, and with the row limit cutting first, the rows come back.
  spec.guard.max_rows = 3;
  rows = RunQuery(Bg(), spec);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows.size(), 3u);
  EXPECT_TRUE(rows->truncated);
}

TEST_F(ConfinedFiles, TheSpillBoundIsSetAndTheMemoryCatalogIsGone) {
  QuerySpec spec{.setup = {"ATTACH " + Quoted("data.duckdb") + " AS dataset (READ_ONLY)", "USE dataset"},
                 .query = "SELECT current_setting('max_temp_directory_size') AS spill, count(*) AS n FROM t",
                 .guard = {.max_spill = "100MB", .lock_down = true, .detach_memory = true}};
  EXPECT_EQ(spec.sessionSetup()[0], "SET max_temp_directory_size='100MB'");
  auto rows = RunQuery(Bg(), spec);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value("95.3 MiB"), Value(int64_t{10})}));
  for (const char* create : {"CREATE TABLE memory.main.x AS SELECT 1 AS a", "CREATE TABLE x AS SELECT 1 AS a",
                             "CREATE SCHEMA memory.s", "SET max_temp_directory_size='1TB'"}) {
    spec.query = create;
    EXPECT_FALSE(RunQuery(Bg(), spec)) << create;
  }
}

TEST(Open, InMemoryAndReadOnlyIsAFreshDatabase) {
  auto db = Open(Bg(), "", /*read_only=*/true);
  ASSERT_TRUE(db) << db.error().message();
  auto rows = db->Query(Bg(), QueryMode::kAsWritten, "SELECT 41 + 1 AS n");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows[0][0], Value(int64_t{42}));
  EXPECT_THAT(db->Close(), IsOk());
}

// A query's rows reach a file only through the export's own COPY.
TEST_F(ConfinedFiles, CopyQueryWritesTheRowsAndNothingElse) {
  QuerySpec spec{.setup = {"ATTACH " + Quoted("data.duckdb") + " AS dataset (READ_ONLY)", "USE dataset"},
                 .query = "SELECT i, i * 2 AS twice FROM t WHERE i < ? ORDER BY i",
                 .args = {Value(int64_t{3})},
                 .guard = {.lock_down = true, .detach_memory = true}};
  ASSERT_THAT(CopyQuery(Bg(), spec, Path("out.csv"), "(FORMAT csv, HEADER true)"), IsOk());
  std::ifstream in(Path("out.csv"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "i,twice\n0,0\n1,2\n2,4\n");

  spec.args = {};
  spec.query = "SELECT * FROM read_csv(" + Quoted("data.csv") + ")";
  auto refused = CopyQuery(Bg(), spec, Path("leak.csv"), "(FORMAT csv)");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(As<model::StatementError>(refused.error()), nullptr) << refused.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "leak.csv"));
}

TEST(Extensions, JsonParquetAndIcuAreBuiltInAndWorkWhileLockedDown) {
  // Listing extensions looks into the extension folder, which the lockdown forbids.
  QuerySpec spec{.query = "SELECT extension_name FROM duckdb_extensions() WHERE loaded ORDER BY 1"};
  auto rows = RunQuery(Bg(), spec);
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::string> loaded;
  for (const auto& row : rows->rows) loaded.push_back(std::get<std::string>(row[0].data));
  EXPECT_THAT(loaded, IsSupersetOf({"icu", "json", "parquet"}));

  // Each answers without being installed or loaded, which the lockdown forbids.
  spec.guard.lock_down = true;
  spec.query =
      "SELECT '{\"a\": 4}'::JSON->>'a' AS j, "
      "strftime(TIMESTAMPTZ '2024-01-01 12:00:00+00' AT TIME ZONE 'Asia/Tokyo', '%H') AS icu, "
      "(SELECT count(*) > 0 FROM duckdb_functions() WHERE function_name = 'read_parquet') AS p";
  rows = RunQuery(Bg(), spec);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value("4"), Value("21"), Value(true)}));
}

}  // namespace
}  // namespace ot::duckdb
