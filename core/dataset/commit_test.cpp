// Commits: the refusals before any statement, all-or-nothing transactions, table contents,
// retired-row removal, and the reads of the run id and synced turn.
#include <gtest/gtest.h>

#include <optional>

#include "base/testing/status_matchers.h"
#include "core/dataset/dataset.h"
#include "core/dataset/dataset_testing.h"

namespace ot::dataset {
namespace {

using ::ot::testing::IsOk;
using testing::Query;
using testing::Scalar;
using testing::TurnBatch;
using testing::TurnTable;

const Table kRetired{"ot", "retired_cow"};
const Table kResident{"ot", "resident_cow"};
const Table kLog{"main", "log"};

// Both tables share the id and state columns; the retired one adds its turn as a third, which the
// view in SetUp leaves out.
arrow::SchemaPtr CowSchema(bool retired) {
  std::vector<arrow::Field> fields = {arrow::Field("id", arrow::DataType::Int64(), false),
                                      arrow::Field("state", arrow::DataType::Dictionary())};
  if (retired) fields.emplace_back("retired_turn", arrow::DataType::Int64(), false);
  return arrow::Schema::Make(std::move(fields));
}

// Builds one row per id, odd ids sleeping and even ids grazing, so expected states follow from the
// ids. The turn is used only for the retired schema, since column 2 does not exist in the other.
arrow::RecordBatchPtr Cows(bool retired, std::vector<int64_t> ids, int64_t turn = 0) {
  arrow::RecordBatchBuilder b(CowSchema(retired));
  for (int64_t id : ids) {
    b.field_as<arrow::Int64Builder>(0).Append(id);
    b.field_as<arrow::DictionaryBuilder>(1).Append(id % 2 == 0 ? "grazing" : "sleeping");
    if (retired) b.field_as<arrow::Int64Builder>(2).Append(turn);
  }
  auto batch = b.Flush();
  EXPECT_TRUE(batch.has_value());
  return *batch;
}

// Opens a fresh dataset for each test with a retired table that has a turn column, a resident
// table without one, a plain log keyed by turn, and a view over the first two.
class DatasetCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.flushing = true;
    options.tables = {
        TableDef{.table = kRetired,
                 .columns = ArrowColumns{CowSchema(true)},
                 .turn_column = "retired_turn",
                 .align_inserts = true},
        TableDef{
            .table = kResident, .columns = ArrowColumns{CowSchema(false)}, .turn_column = {}, .align_inserts = false},
        TurnTable("main", "log"),
    };
    options.views = {ViewDef{{"main", "cow"}, {kRetired, kResident}, {"retired_turn"}}};
    auto opened = Dataset::Open(dir_.File("a.duckdb"), &config_, options);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ds_ = std::move(*opened);
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result. If the commit
  // unexpectedly succeeds, the placeholder error lets the caller's message comparison go on.
  Error CommitFailure(std::vector<Change> changes) {
    auto committed = ds_->Commit(std::move(changes));
    EXPECT_FALSE(committed.ok());
    return committed.ok() ? Error::New("") : committed.error();
  }

  // Members are destroyed in reverse order, so the dataset closes before the config it was given
  // by pointer and the directory holding its file go away.
  testing::TempDir dir_;
  model::Config config_ = testing::TestConfig();
  std::unique_ptr<Dataset> ds_;
};

TEST_F(DatasetCommit, RefusesListsItCannotApplyBeforeAnyStatement) {
  // A valid stream without batches, so the cases using it fail for the reason under test and not
  // for missing rows.
  RecordStream empty{CowSchema(false), {}};
  struct Case {
    std::vector<Change> changes;
    std::string want;
  };
  // Each list breaks one rule of CheckChanges. The third and fourth show that two replacements, or
  // a replacement and a removal, of the same table both count as writing it twice.
  std::vector<Case> cases = {
      {{RunClosed{.id = 1, .end_turn = 3, .status = "running", .ended_at = {}}},
       "dataset: commit: closing run 1: status \"running\" is not \"completed\" or \"failed\""},
      {{TableContent{kResident, std::nullopt}},
       "dataset: commit: replacing ot.resident_cow: no rows reader (pass an empty one to empty the table)"},
      {{TableContent{kResident, empty}, TableContent{kResident, empty}},
       "dataset: commit: writing ot.resident_cow twice in one commit"},
      {{TableContent{kResident, empty}, DropRetired{kResident, kRetired, "id", 0}},
       "dataset: commit: writing ot.resident_cow twice in one commit"},
      {{TableContent{{"main", "ghost"}, empty}}, "dataset: commit: writing main.ghost: the table is not declared"},
      {{DropRetired{kLog, kResident, "id", 0}},
       "dataset: commit: dropping ot.resident_cow's retired rows from main.log: ot.resident_cow is not a declared "
       "table with a turn column"},
      {{DropRetired{kResident, kRetired, "", 0}},
       "dataset: commit: dropping ot.retired_cow's retired rows from ot.resident_cow: no key column"},
  };
  // The loop variable is a mutable reference because the synced turn is inserted into the case's
  // own list.
  for (Case& c : cases) {
    // A synced turn first: were anything applied, it would be recorded.
    c.changes.insert(c.changes.begin(), SyncedTurn{4});
    EXPECT_EQ(CommitFailure(c.changes).message(), c.want);
  }
  // The outer check is that the read worked, the inner one that no mark is stored. One surviving
  // SyncedTurn{4} out of the seven attempts would be visible here.
  auto synced = ds_->SyncedTurn();
  ASSERT_TRUE(synced.has_value());
  EXPECT_FALSE(synced->has_value());
  auto next = ds_->NextRunID();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 1);
}

// This list passes the checks made up front and fails only while being applied: the mark is
// written first, then the update of run 9 matches no row. A missing mark afterwards shows that the
// rollback covers earlier changes too.
TEST_F(DatasetCommit, AClosedRunWithoutRowRollsTheWholeCommitBack) {
  Error err = CommitFailure({SyncedTurn{3}, RunClosed{.id = 9, .end_turn = 3, .status = "failed", .ended_at = {}}});
  EXPECT_EQ(err.message(), "dataset: commit: recording run 9 as failed: ot.runs has no such run");
  auto synced = ds_->SyncedTurn();
  ASSERT_TRUE(synced.has_value());
  EXPECT_FALSE(synced->has_value());
}

// Starts with residents 1 to 4 and retires 2 and 3, so 1 and 4 must remain. Replacing a table's
// content is tried both with rows and without.
TEST_F(DatasetCommit, ReplacesContentsAndDropsRetiredRows) {
  ASSERT_THAT(ds_->Commit({TableContent{kResident, RecordStream{CowSchema(false), {Cows(false, {1, 2, 3, 4})}}}}),
              IsOk());
  ds_->Append(kRetired, Cows(true, {2}, 0));  // held (aligned); the commit inserts it first
  ds_->Append(kRetired, Cows(true, {3}, 5));
  // A since of 0 covers the retirements at turns 0 and 5. With 5, only cow 3 would be removed and
  // cow 2 would stay resident.
  ASSERT_THAT(ds_->Commit({DropRetired{kResident, kRetired, "id", 0}}), IsOk());
  EXPECT_EQ(Query(*ds_, "SELECT id, state FROM ot.resident_cow ORDER BY id").rows,
            (std::vector<std::vector<duckdb::Value>>{{duckdb::Value(1), duckdb::Value("sleeping")},
                                                     {duckdb::Value(4), duckdb::Value("grazing")}}));
  // The view reads both tables without the retired turn.
  EXPECT_EQ(Query(*ds_, "SELECT * FROM cow ORDER BY id").columns, (std::vector<std::string>{"id", "state"}));
  // Two residents plus two retired rows: a cow moves between the tables, so the view neither loses
  // it nor shows it twice.
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM cow"), 4);

  // An empty stream empties the table.
  ASSERT_THAT(ds_->Commit({TableContent{kResident, RecordStream{CowSchema(false), {}}}}), IsOk());
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM ot.resident_cow"), 0);
}

// With the cut at -1, the log rows of turn 0 and the run starting at 0 both lie past it and go.
// Checkpoints are cut at 0 instead, so "start" at turn 0 stays and "later" at turn 2 is removed.
TEST_F(DatasetCommit, TruncatingBeforeTheFirstTurnKeepsTheCheckpointAtZero) {
  ds_->Append(kLog, TurnBatch(0, 3));
  ASSERT_THAT(ds_->Commit({RunOpened{.id = 1, .start_turn = 0, .seed = 1, .started_at = {}, .parameters = {}},
                           CheckpointRecord{.id = "start", .turn = 0, .created_at = {}},
                           CheckpointRecord{.id = "later", .turn = 2, .created_at = {}}, SyncedTurn{2}}),
              IsOk());
  ASSERT_THAT(ds_->Truncate(-1), IsOk());
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM log"), 0);
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM ot.runs"), 0);
  EXPECT_EQ(Query(*ds_, "SELECT checkpoint_id FROM ot.checkpoints").rows,
            (std::vector<std::vector<duckdb::Value>>{{duckdb::Value("start")}}));
}

// The cases run on one dataset and build on each other, so their order matters: the mark goes from
// 5 to 5, 5, 3 and then to none. Cutting exactly at 5 covers the boundary, where the mark must not
// change.
TEST_F(DatasetCommit, TruncatingKeepsOrLowersTheSyncedTurn) {
  ds_->Append(kLog, TurnBatch(4, 2));
  ASSERT_THAT(ds_->Commit({SyncedTurn{5}}), IsOk());
  struct Case {
    int64_t after;
    std::optional<int64_t> synced;
  };
  // Truncating past the mark removes nothing and keeps it; before it, the mark follows the cut.
  for (const Case& c : {Case{9, 5}, Case{5, 5}, Case{3, 3}, Case{-1, std::nullopt}}) {
    ASSERT_THAT(ds_->Truncate(c.after), IsOk()) << c.after;
    auto synced = ds_->SyncedTurn();
    ASSERT_TRUE(synced.has_value()) << c.after;
    // Compares optionals, so the last case demands that the mark is absent, not that it is 0 or
    // -1.
    EXPECT_EQ(*synced, c.synced) << "after truncating after turn " << c.after;
  }
}

// Opening a run with id 41 leaves a gap on purpose: the next id must be 42, from the highest id,
// and not 2, as counting rows would give.
TEST_F(DatasetCommit, RunsAreNumberedFromOne) {
  auto next = ds_->NextRunID();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 1);
  ASSERT_THAT(ds_->Commit({RunOpened{.id = 41, .start_turn = 0, .seed = 1, .started_at = {}, .parameters = {}}}),
              IsOk());
  next = ds_->NextRunID();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 42);
}

}  // namespace
}  // namespace ot::dataset
