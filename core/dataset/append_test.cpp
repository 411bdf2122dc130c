// Appends: aligned holding and cutting of batches, the column check, poisoned tables and the
// stored failures that Drain reports.
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "core/dataset/dataset.h"
#include "core/dataset/dataset_testing.h"
#include "core/dataset/stream.h"

namespace ot::dataset {
namespace {

using ::ot::testing::IsOk;
using testing::Scalar;
using testing::TurnBatch;
using testing::TurnTable;

// These names match the tables that SetUp declares. Only the first has aligned inserts; rows for
// the second go straight to Insert without being held.
const Table kAligned{"main", "aligned"};
const Table kPlain{"main", "plain"};

class DatasetAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.tables = {TurnTable("main", "aligned", /*aligned=*/true), TurnTable("main", "plain")};
    auto opened = Dataset::Open(dir_.File("a.duckdb"), &config_, options);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ds_ = std::move(*opened);
  }

  // Written yields a row count and an optional stored failure. The -1 for a failed call cannot
  // equal a real count, so the caller's comparison fails as well.
  int64_t Written(const Table& t) {
    auto written = ds_->Written(t);
    EXPECT_TRUE(written.has_value());
    return written ? written->first : -1;
  }
  // Waits for the queued appends without inserting held rows.
  void Settle() { ASSERT_TRUE(ds_->NextRunID().has_value()); }

  // Members are destroyed in reverse order, so the dataset goes first, while the config it was
  // given by pointer and the directory of its file still exist. Keep ds_ last.
  testing::TempDir dir_;
  model::Config config_ = testing::TestConfig();
  std::unique_ptr<Dataset> ds_;
};

TEST_F(DatasetAppend, AlignedTablesInsertWholeBlocksAndHoldTheRest) {
  struct Case {
    std::vector<int64_t> batches;
    int64_t inserted;
  };
  // Each case starts from what the previous one left held.
  std::vector<Case> cases = {
      {{600'000}, 491'520},            // 108,480 held
      {{137'280}, 491'520 + 245'760},  // held reaches exactly 245,760: nothing left
      {{1, 2, 3}, 491'520 + 245'760},  // all held
  };
  // The turn number runs on across the cases. With values starting at turn * 1,000,000 and at most
  // 600,000 rows in a batch, no two batches share a value of v.
  int64_t turn = 0;
  for (const Case& c : cases) {
    for (int64_t rows : c.batches) {
      ++turn;
      ds_->Append(kAligned, TurnBatch(turn, rows, turn * 1'000'000));
    }
    // Drain would insert the held rows too and hide the difference between held and inserted rows,
    // so the queue is only settled here.
    Settle();
    EXPECT_EQ(Written(kAligned), c.inserted);
    EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM aligned"), c.inserted);
  }
  // Drain flushes the 1 + 2 + 3 rows still held, although they fill no block.
  ASSERT_THAT(ds_->Drain(), IsOk());
  EXPECT_EQ(Written(kAligned), 491'520 + 245'760 + 6);
  // Every row arrived once, the cut ones included.
  EXPECT_EQ(Scalar(*ds_, "SELECT count(DISTINCT v) FROM aligned"), 491'520 + 245'760 + 6);
  // This checks that turn and v stayed paired through the cut. A row of turn 2 carrying a value of
  // turn 1 would give a negative difference and be counted.
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM aligned WHERE v - turn * 1000000 NOT BETWEEN 0 AND 599999"), 0);
}

TEST_F(DatasetAppend, CutBatchesKeepTheirNulls) {
  arrow::RecordBatchBuilder b(testing::TurnSchema());
  for (int64_t i = 0; i < 300'000; ++i) {
    b.field_as<arrow::Int64Builder>(0).Append(1);
    // Every third row is null, so the first 245,760 rows hold 81,920 nulls and the 54,240 held
    // ones the other 18,080.
    if (i % 3 == 0) {
      b.field_as<arrow::Int64Builder>(1).AppendNull();
    } else {
      b.field_as<arrow::Int64Builder>(1).Append(i);
    }
  }
  auto batch = b.Flush();
  ASSERT_TRUE(batch.has_value());
  ds_->Append(kAligned, *batch);
  Settle();
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM aligned WHERE v IS NULL"), 245'760 / 3);
  ASSERT_THAT(ds_->Drain(), IsOk());
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM aligned WHERE v IS NULL"), 100'000);
  // Multiples of 3 were appended only as nulls, and a null never satisfies this condition, so a
  // count above 0 means a null came back as a value.
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM aligned WHERE v % 3 = 0"), 0);
}

TEST_F(DatasetAppend, ColumnNamesAreComparedWithoutCase) {
  // CheckColumns puts the batch's names in lower case before it looks them up among the table's
  // columns.
  ds_->Append(kPlain, TurnBatch(1, 4, 0, testing::TurnSchema("TURN", "V")));
  ASSERT_THAT(ds_->Drain(), IsOk());
  EXPECT_EQ(Written(kPlain), 4);
}

TEST_F(DatasetAppend, AFirstBatchWithOtherColumnsPoisonsTheTable) {
  ds_->Append(kPlain, TurnBatch(1, 4, 0, testing::TurnSchema("turn", "b")));
  auto drained = ds_->Drain();
  ASSERT_FALSE(drained.ok());
  EXPECT_EQ(drained.error().message(),
            "dataset: appending to main.plain: the batch's columns are not the table's: it lacks [v] and adds [b]");
  // Drain has handed the failure out, yet it also stays on the table, where Written finds it and
  // later appends are refused because of it.
  auto written = ds_->Written(kPlain);
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(written->second.has_value());
  EXPECT_EQ(written->second->message(), drained.error().message());

  // A poisoned table refuses later rows with their own count; other tables still take theirs.
  ds_->Append(kPlain, TurnBatch(2, 7));
  ds_->Append(kAligned, TurnBatch(2, 5));
  drained = ds_->Drain();
  ASSERT_FALSE(drained.ok());
  EXPECT_EQ(drained.error().message(),
            "dataset: appending 7 rows to main.plain: an earlier insert failed, so it takes no more rows until it is "
            "truncated: dataset: appending to main.plain: the batch's columns are not the table's: it lacks [v] and "
            "adds [b]");
  // The five rows were merely held when Drain was called, so this also shows that a failure of one
  // table does not stop the flush of another.
  EXPECT_EQ(Written(kAligned), 5);

  // A truncation heals it.
  ASSERT_THAT(ds_->Truncate(10), IsOk());
  // The rejected batch never marked the table as appended to, so this batch goes through the
  // column check itself and passes.
  ds_->Append(kPlain, TurnBatch(3, 2));
  ASSERT_THAT(ds_->Drain(), IsOk());
  // Only successful inserts are counted, so the refused 4 and 7 rows do not appear.
  EXPECT_EQ(Written(kPlain), 2);
}

TEST_F(DatasetAppend, HeldBatchesOfTwoSchemasFailAndAreDropped) {
  ds_->Append(kAligned, TurnBatch(1, 10));
  // The names equal those of the first batch, but v is not nullable here. The column check would
  // not see that, and it runs only until a batch of the table has passed it.
  arrow::SchemaPtr other = arrow::Schema::Make(
      {arrow::Field("turn", arrow::DataType::Int64(), false), arrow::Field("v", arrow::DataType::Int64(), false)});
  ds_->Append(kAligned, TurnBatch(1, 10, 0, other));
  // The 20 rows stay below a block, so the two schemas first meet when Drain puts the held batches
  // into one stream.
  auto drained = ds_->Drain();
  ASSERT_FALSE(drained.ok());
  // The prefix without a row count is the one Insert uses when the stream cannot be made; a failed
  // INSERT statement would say "appending 20 rows to".
  EXPECT_TRUE(drained.error().message().starts_with("dataset: appending to main.aligned: "))
      << drained.error().message();
  EXPECT_EQ(Scalar(*ds_, "SELECT count(*) FROM aligned"), 0);
  auto written = ds_->Written(kAligned);
  ASSERT_TRUE(written.has_value());
  // The failure stays with the table, while the next Drain succeeds because it has nothing new to
  // report.
  EXPECT_TRUE(written->second.has_value());
  EXPECT_THAT(ds_->Drain(), IsOk()) << "the held rows were dropped, not retried";
}

TEST_F(DatasetAppend, DrainReportsTheFirstFailureAndCountsTheRest) {
  for (int i = 0; i < 3; ++i) ds_->Append({"main", "nope"}, TurnBatch(1, 1));
  auto drained = ds_->Drain();
  ASSERT_FALSE(drained.ok());
  EXPECT_EQ(drained.error().message(),
            "dataset: appending to main.nope: the table is not declared (and 2 later append failures)");
  // Reporting clears the stored failures, so a second Drain starts afresh.
  EXPECT_THAT(ds_->Drain(), IsOk());
}

TEST_F(DatasetAppend, TablesOfAnEarlierOpenStillTakeRows) {
  // The path is copied because it is needed after the dataset is closed.
  std::string path = ds_->path();
  ASSERT_THAT(ds_->Close(), IsOk());
  Options options;
  options.tables = {TurnTable("main", "plain")};
  auto opened = Dataset::Open(path, &config_, options);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  (*opened)->Append(kAligned, TurnBatch(1, 10));  // registered before, no longer declared: not aligned
  // Settling is enough to see the rows, since a table that is not aligned holds none back. Held
  // rows would leave the count at 0.
  ASSERT_TRUE((*opened)->NextRunID().has_value());
  auto written = (*opened)->Written(kAligned);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->first, 10);
}

TEST(DatasetVariant, VariantColumnsTakeTextThroughJSON) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  Options options;
  options.tables = {TableDef{.table = {"main", "facts"},
                             .columns = Declared{{{"turn", "BIGINT", true}, {"payload", "VARIANT", false}}},
                             .turn_column = "turn",
                             .align_inserts = false}};
  auto opened = Dataset::Open(dir.File("v.duckdb"), &config, options);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // The batch carries payload as plain text although the column is a VARIANT, so the conversion
  // has to happen on insert.
  arrow::RecordBatchBuilder b(arrow::Schema::Make(
      {arrow::Field("turn", arrow::DataType::Int64(), false), arrow::Field("payload", arrow::DataType::Utf8())}));
  b.field_as<arrow::Int64Builder>(0).Append(1);
  b.field_as<arrow::StringBuilder>(1).Append(R"({"a":[1,2]})");
  // A missing value and a JSON null are stored as SQL NULL, not as a VARIANT null.
  b.field_as<arrow::Int64Builder>(0).Append(2);
  b.field_as<arrow::StringBuilder>(1).AppendNull();
  b.field_as<arrow::Int64Builder>(0).Append(3);
  b.field_as<arrow::StringBuilder>(1).Append("null");
  (*opened)->Append({"main", "facts"}, *b.Flush());
  auto drained = (*opened)->Drain();
  ASSERT_THAT(drained, IsOk());
  // The type check shows that the text was parsed: a payload stored as a mere string would not be
  // reported as an object with the key a.
  EXPECT_EQ(testing::Query(**opened,
                           "SELECT CAST(payload AS JSON)::VARCHAR, variant_typeof(payload) FROM facts "
                           "WHERE turn = 1")
                .rows,
            (std::vector<std::vector<duckdb::Value>>{{duckdb::Value(R"({"a":[1,2]})"), duckdb::Value("OBJECT(a)")}}));
  // Read back as JSON, the missing value and the JSON null are SQL NULL, as IS NULL sees them.
  auto db = (*opened)->Reader(Context::Background());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // IS NULL is evaluated inside the query, on the stored value, so it tells an SQL NULL from a
  // VARIANT null, which the converted payload alone might not.
  auto rows = db->Query(Context::Background(), duckdb::QueryMode::kVariantsToJSON,
                        "SELECT turn, payload, payload IS NULL AS missing FROM facts ORDER BY turn");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ(rows->rows, (std::vector<std::vector<duckdb::Value>>{
                            {duckdb::Value(1), duckdb::Value(R"({"a":[1,2]})"), duckdb::Value(false)},
                            {duckdb::Value(2), duckdb::Value(), duckdb::Value(true)},
                            {duckdb::Value(3), duckdb::Value(), duckdb::Value(true)}}));
  ASSERT_THAT(db->Close(), IsOk());
}

TEST(SplitRows, CutsOneBatchAndKeepsTheOrder) {
  auto a = Batch::Whole(TurnBatch(1, 5));
  auto b = Batch::Whole(TurnBatch(2, 5));
  // Seven rows take all 5 of a and the first 2 of b. The remainder is b again, from offset 2 with
  // length 3.
  auto [first, rest] = SplitRows({a, b}, 7);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(first[0].length, 5);
  EXPECT_EQ(first[1].batch, b.batch);
  EXPECT_EQ(first[1].offset, 0);
  EXPECT_EQ(first[1].length, 2);
  EXPECT_EQ(rest[0].batch, b.batch) << "the cut shares the batch's memory";
  EXPECT_EQ(rest[0].offset, 2);
  EXPECT_EQ(rest[0].length, 3);
}

}  // namespace
}  // namespace ot::dataset
