// Read transactions over open handles and closed files, and confined queries.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/status_matchers.h"
#include "core/dataset/dataset.h"
#include "core/dataset/dataset_testing.h"
#include "core/dataset/read.h"
#include "core/engine/model/outcome.h"

namespace ot::dataset {
namespace {

using ::ot::testing::IsOk;
using testing::Scalar;
using testing::TempDir;
using testing::TurnBatch;
using testing::TurnTable;

// A sentinel of the test's own, so finding it in the result proves that the operation's failure
// came through Read.
constexpr Sentinel kReadFailed{"the read failed"};

// Gives each test a new dataset file with one table, main.log, holding five committed rows, and
// leaves the handle open. The expected counts below rest on those five rows.
class DatasetRead : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.tables = {TurnTable("main", "log")};
    auto opened = Dataset::Open(path_, &config_, options);
    // A fatal assertion in SetUp keeps the test body from running, so the tests use ds_ without
    // checking it.
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ds_ = std::move(*opened);
    ds_->Append({"main", "log"}, TurnBatch(1, 5));
    ASSERT_THAT(ds_->Commit({SyncedTurn{1}}), IsOk());
  }

  // Declaration order matters: path_ is built from dir_, and members are destroyed in reverse, so
  // the dataset goes before the directory that holds its file.
  TempDir dir_;
  std::string path_ = dir_.File("a.duckdb");
  model::Config config_ = testing::TestConfig();
  std::unique_ptr<Dataset> ds_;
};

TEST_F(DatasetRead, OpenedAndFileReadsSeeCommittedRowsInUTC) {
  auto check = [](duckdb::DB& db, const std::string&) -> Status {
    // Reads the row count and the time zone in one statement, so both come from the session that
    // Read prepared.
    OT_ASSIGN_OR_RETURN(auto rows, db.Query(Context::Background(), duckdb::QueryMode::kAsWritten,
                                            "SELECT count(*), current_setting('TimeZone') FROM main.log"));
    EXPECT_EQ(std::get<int64_t>(rows.rows[0][0].data), 5);
    EXPECT_EQ(std::get<std::string>(rows.rows[0][1].data), "UTC");
    return {};
  };
  std::string label;
  auto labelled = [&](duckdb::DB& db, const std::string& l) {
    label = l;
    return check(db, l);
  };
  auto opened = Read(Context::Background(), Opened{ds_.get()}, labelled);
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ(label, path_);
  // The File form is for a dataset that no handle of this process holds open, so the handle is
  // closed before the same path is read again.
  ASSERT_THAT(ds_->Close(), IsOk());
  auto file = Read(Context::Background(), File{path_}, labelled);
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(label, path_);
}

TEST_F(DatasetRead, AFailingReadIsRolledBackAndReturnsItsOwnFailure) {
  auto read = Read(Context::Background(), Opened{ds_.get()}, [](duckdb::DB& db, const std::string&) -> Status {
    // The insert has to succeed for the test to mean anything: if it were refused, its own error
    // would come back instead of kReadFailed.
    OT_RETURN_IF_ERROR(db.Exec(Context::Background(), "INSERT INTO main.log VALUES (2, 99)"));
    return Fail(Error::From(kReadFailed));
  });
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(Is(read.error(), kReadFailed));
  // The exact message shows that a single failure is passed on without a prefix.
  EXPECT_EQ(read.error().message(), "the read failed");
  // A count of six would mean that the inserted row had been committed.
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM main.log"), 5);
}

TEST_F(DatasetRead, NothingToReadFailsBeforeTheOperationRuns) {
  const std::string missing = dir_.File("missing.duckdb");
  struct Case {
    ExportFrom from;
    std::string message;
  };
  const Case cases[] = {
      {File{missing}, "dataset: no dataset at " + missing + ": stat " + missing + ": No such file or directory"},
      {File{dir_.path()}, "dataset: " + dir_.path() + " is a directory, not a dataset file"},
      {Opened{nullptr}, "dataset: no open dataset"},
      {std::monostate{}, "dataset: no dataset to read (got <nil>)"},
  };
  for (const Case& c : cases) {
    // Starts false for each case and turns true only if Read reaches the operation.
    bool ran = false;
    auto read = Read(Context::Background(), c.from, [&](duckdb::DB&, const std::string&) -> Status {
      ran = true;
      return {};
    });
    ASSERT_FALSE(read.ok()) << c.message;
    EXPECT_EQ(read.error().message(), c.message);
    EXPECT_FALSE(ran);
  }
}

TEST_F(DatasetRead, AClosedHandleFailsWithErrClosed) {
  ASSERT_THAT(ds_->Close(), IsOk());
  // The pointer is not null, so OpenSession gets as far as asking the dataset for a reader. Is has
  // to find ErrClosed beneath the prefix added there.
  auto read = Read(Context::Background(), Opened{ds_.get()}, [](duckdb::DB&, const std::string&) -> Status {
    ADD_FAILURE() << "the read ran on a closed handle";
    return {};
  });
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(Is(read.error(), ErrClosed)) << read.error().message();
}

TEST_F(DatasetRead, ConfinedQueryKeepsTheRowLimitAndReportsTruncation) {
  auto query = ConfinedQuery(path_);
  // Three of the five rows fit the limit, so two are left over and truncated is set.
  auto rows = query(Context::Background(), 3, "SELECT v FROM log ORDER BY v", {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ(rows->rows.size(), 3u);
  EXPECT_TRUE(rows->truncated);
  // A limit of 0 lifts the cap. The bound argument 3 keeps two of the five rows, and nothing is
  // cut off.
  auto all = query(Context::Background(), 0, "SELECT v FROM log WHERE v >= ?", {duckdb::Value(int64_t{3})});
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->rows.size(), 2u);
  EXPECT_FALSE(all->truncated);
}

TEST_F(DatasetRead, ConfinedQueryCannotWriteAttachOrTouchFiles) {
  auto query = ConfinedQuery(path_);
  const std::string other = dir_.File("other.duckdb");
  const std::string copy = dir_.File("copy.csv");
  for (const std::string& sql : std::vector<std::string>{
           "INSERT INTO log VALUES (9, 9)",
           "ATTACH '" + other + "' AS other",
           "COPY (SELECT 1) TO '" + copy + "'",
           "SELECT * FROM read_csv('" + path_ + "')",
           "SET enable_external_access = true",
       }) {
    // Each statement gets a database of its own, so one refused statement cannot influence the
    // next.
    auto rows = query(Context::Background(), 10, sql, {});
    EXPECT_FALSE(rows.has_value()) << sql;
  }
  // An error alone would not rule out a side effect, so the files and the row count are checked as
  // well.
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM main.log"), 5);
}

TEST_F(DatasetRead, ConfinedQueryReportsAWrongStatementAsTheStatementsFault) {
  // The log table has no column nope, so the fault lies in the SQL. As gives a null pointer unless
  // the error holds a StatementError.
  auto rows = ConfinedQuery(path_)(Context::Background(), 10, "SELECT nope FROM log", {});
  ASSERT_FALSE(rows.has_value());
  EXPECT_NE(As<model::StatementError>(rows.error()), nullptr) << rows.error().message();
}

}  // namespace
}  // namespace ot::dataset
