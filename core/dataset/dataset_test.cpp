// A dataset through a real file: appends, drain, commits, truncation, copies and reopening.
#include "core/dataset/dataset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "base/testing/status_matchers.h"
#include "core/dataset/dataset_testing.h"
#include "core/dataset/writer.h"

namespace ot::dataset {
namespace {

using ::ot::testing::IsOk;
using testing::Query;
using testing::Scalar;
using testing::TurnBatch;
using testing::TurnTable;

// The two tables differ in alignment: herd is declared with aligned inserts, snap without.
const Table kHerd{"main", "herd"};
const Table kSnap{"main", "snap"};

// The declarations stay the same for each open, so a refusal or a replacement below can come only
// from the config or from `existing`.
Options HerdOptions(ExistingFile existing = ExistingFile::kKeepMatching) {
  return Options{.tables = {TurnTable("main", "herd", /*aligned=*/true), TurnTable("main", "snap")},
                 .views = {},
                 .existing = existing};
}

// The -1 keeps a failed read from passing as a real count, since EXPECT_TRUE does not stop the
// test.
int64_t WrittenRows(Dataset& ds, const Table& t) {
  auto written = ds.Written(t);
  EXPECT_TRUE(written.has_value());
  return written ? written->first : -1;
}

Time At(int64_t seconds) { return Time(std::chrono::seconds(seconds)); }

// One long scenario, because each step checks state left by the steps before it; the row counts
// below add up across the whole test.
TEST(DatasetScenario, AppendsCommitsTruncatesCopiesAndReopens) {
  testing::TempDir dir;
  std::string path = dir.File("exp.duckdb");
  model::Config config = testing::TestConfig();
  {
    auto opened = Dataset::Open(path, &config, HerdOptions());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    Dataset& ds = **opened;

    // Three appends of 100,000 rows to the aligned table: 245,760 inserted, 54,240 held.
    for (int64_t turn = 1; turn <= 3; ++turn) ds.Append(kHerd, TurnBatch(turn, 100'000, turn * 100'000));
    ASSERT_TRUE(ds.NextRunID().has_value());  // waits for the appends without flushing
    // DuckDB stores rows in groups of 122,880. Two full groups make 245,760 rows, and the
    // remaining 54,240 of the 300,000 wait for more.
    EXPECT_EQ(WrittenRows(ds, kHerd), 245'760);
    EXPECT_EQ(Scalar(ds, "SELECT count(*) FROM herd"), 245'760);
    // Turns 1 and 2 take 200,000 of the inserted rows, which leaves 45,760 for turn 3.
    EXPECT_EQ(Scalar(ds, "SELECT count(*) FROM herd WHERE turn = 3"), 45'760);
    ASSERT_THAT(ds.Drain(), IsOk());
    EXPECT_EQ(WrittenRows(ds, kHerd), 300'000);
    // The batches start at 100,000, 200,000 and 300,000, so their values do not overlap; a row
    // inserted twice or lost would change this count.
    EXPECT_EQ(Scalar(ds, "SELECT count(DISTINCT v) FROM herd"), 300'000);
    // The last row of the third batch: 300,000 + 99,999.
    EXPECT_EQ(Scalar(ds, "SELECT max(v) FROM herd WHERE turn = 3"), 399'999);

    // Later turns, so that the truncation has something to remove.
    for (int64_t turn = 4; turn <= 8; ++turn) ds.Append(kHerd, TurnBatch(turn, 10, turn * 100'000));
    // Five turns of ten rows bring the total to 300,050.
    ASSERT_THAT(ds.Drain(), IsOk());

    // Run records alone leave the change in the write-ahead log; a synced turn checkpoints.
    ASSERT_THAT(ds.Commit({RunOpened{.id = 1,
                                     .start_turn = 0,
                                     .seed = std::numeric_limits<uint64_t>::max(),
                                     .started_at = At(1'700'000'000),
                                     .parameters = {}}}),
                IsOk());
    auto stamp = StampFile(path);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_GT(stamp->wal_size, 0);

    // Two rows for each of the turns 0 to 8, 18 in all.
    RecordStream snap{testing::TurnSchema(), {}};
    for (int64_t turn = 0; turn <= 8; ++turn) snap.batches.push_back(TurnBatch(turn, 2, turn * 10));
    // Mixes run records, checkpoints, table content and a synced turn in one commit, on both sides
    // of turn 5, where the truncation will cut.
    auto committed = ds.Commit({
        RunClosed{.id = 1, .end_turn = 8, .status = "completed", .ended_at = At(1'700'000'100)},
        RunOpened{.id = 2, .start_turn = 5, .seed = 7, .started_at = At(1'700'000'200), .parameters = R"({"k":1})"},
        CheckpointRecord{.id = "c0", .turn = 0, .created_at = At(1'700'000'000)},
        CheckpointRecord{.id = "c5", .turn = 5, .created_at = At(1'700'000'050)},
        CheckpointRecord{.id = "c6", .turn = 6, .created_at = At(1'700'000'060)},
        TableContent{kSnap, snap},
        SyncedTurn{8},
    });
    ASSERT_THAT(committed, IsOk());
    stamp = StampFile(path);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->wal_size, 0) << "the commit checkpoints the file";
    auto synced = ds.SyncedTurn();
    ASSERT_TRUE(synced.has_value());
    EXPECT_EQ(*synced, std::optional<int64_t>(8));
    EXPECT_EQ(Scalar(ds, "SELECT count(*) FROM snap"), 18);
    // The seed is read as text because the largest uint64 value does not fit a signed 64-bit
    // integer.
    EXPECT_EQ(Query(ds, "SELECT seed::VARCHAR, parameters::VARCHAR FROM ot.runs ORDER BY run_id").rows,
              (std::vector<std::vector<duckdb::Value>>{{duckdb::Value("18446744073709551615"), duckdb::Value()},
                                                       {duckdb::Value("7"), duckdb::Value(R"({"k":1})")}}));
    auto next = ds.NextRunID();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, 3);

    // Truncate(5): rows after turn 5 go, run 2 (started at 5) goes, run 1 ends at 5, the
    // checkpoint at 6 goes and the synced turn comes down to 5.
    ASSERT_THAT(ds.Truncate(5), IsOk());
    EXPECT_EQ(Scalar(ds, "SELECT max(turn) FROM herd"), 5);
    // Turns 4 and 5 remain, with ten rows each.
    EXPECT_EQ(Scalar(ds, "SELECT count(*) FROM herd WHERE turn > 3"), 20);
    // Turns 0 to 5 remain, with two rows each.
    EXPECT_EQ(Scalar(ds, "SELECT count(*) FROM snap"), 12);
    // Run 1 was closed at turn 8. Its end moves to 5 while its status stays "completed".
    EXPECT_EQ(
        Query(ds, "SELECT run_id, end_turn, status FROM ot.runs").rows,
        (std::vector<std::vector<duckdb::Value>>{{duckdb::Value(1), duckdb::Value(5), duckdb::Value("completed")}}));
    EXPECT_EQ(Query(ds, "SELECT checkpoint_id FROM ot.checkpoints ORDER BY 1").rows,
              (std::vector<std::vector<duckdb::Value>>{{duckdb::Value("c0")}, {duckdb::Value("c5")}}));
    synced = ds.SyncedTurn();
    ASSERT_TRUE(synced.has_value());
    EXPECT_EQ(*synced, std::optional<int64_t>(5));
    // Turns 6 to 8 lost 30 rows, so the table now holds 300,020, but the counter tells what was
    // inserted, not what is left.
    EXPECT_EQ(WrittenRows(ds, kHerd), 300'050) << "counters never go down";

    // A copy over a destination whose stale write-ahead log would otherwise be replayed.
    std::string copy = dir.File("copy.duckdb");
    // The destination is deliberately not a database, which shows that the copy replaces it
    // whatever it held.
    std::ofstream(copy) << "old";
    std::ofstream(copy + ".wal") << "stale log";
    ds.Append(kHerd, TurnBatch(5, 3, 900'000));  // held; the copy inserts it first
    auto copied = ds.CopyTo(copy);
    ASSERT_TRUE(copied.has_value()) << copied.error().message();
    EXPECT_FALSE(std::filesystem::exists(copy + ".wal"));
    // The stamp is of the source, and both files must have its size.
    EXPECT_EQ(copied->size, static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(copied->size, static_cast<int64_t>(std::filesystem::file_size(copy)));
    ASSERT_THAT(ds.Close(), IsOk());
    EXPECT_THAT(ds.Close(), IsOk()) << "a second close succeeds";

    auto reopened_copy = Dataset::Open(copy, &config, HerdOptions());
    ASSERT_TRUE(reopened_copy.has_value()) << reopened_copy.error().message();
    // The 300,020 rows left by the truncation plus the 3 that were still held when the copy began.
    EXPECT_EQ(Scalar(**reopened_copy, "SELECT count(*) FROM herd"), 300'023);
  }

  // Reopening with the same declarations reuses the file and counts from zero.
  {
    // Possible in the same process because the first handle was closed and its claim on the path
    // released.
    auto same = Dataset::Open(path, &config, HerdOptions(ExistingFile::kKeepMatching));
    ASSERT_TRUE(same.has_value()) << same.error().message();
    EXPECT_EQ(Scalar(**same, "SELECT count(*) FROM herd"), 300'023);
    EXPECT_EQ(Scalar(**same, "SELECT count(*) FROM ot.meta"), 6) << "meta rows are written once";
    // The counter belongs to the handle, not to the file, so it starts at zero although the table
    // holds 300,023 rows.
    EXPECT_EQ(WrittenRows(**same, kHerd), 0);
  }
  // Another config: KeepMatching refuses, ReplaceMismatched replaces.
  model::Config other = testing::TestConfig("fedcba9876543210");
  {
    auto refused = Dataset::Open(path, &other, HerdOptions(ExistingFile::kKeepMatching));
    ASSERT_FALSE(refused.has_value());
    // The mismatch is looked up by type, so the test can check the key and both values apart from
    // the message text.
    const MismatchError* mismatch = As<MismatchError>(refused.error());
    ASSERT_NE(mismatch, nullptr) << refused.error().message();
    EXPECT_EQ(mismatch->key, "config_fingerprint");
    EXPECT_EQ(mismatch->found, "0123456789abcdef");
    EXPECT_EQ(mismatch->want, "fedcba9876543210");
    EXPECT_EQ(refused.error().message(),
              "dataset " + path + ": config_fingerprint is \"0123456789abcdef\", want \"fedcba9876543210\"");

    // Opening the same path right after the refusal also shows that a failed Open gives its claim
    // back; otherwise this would fail with ErrAlreadyOpen.
    auto replaced = Dataset::Open(path, &other, HerdOptions(ExistingFile::kReplaceMismatched));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    EXPECT_EQ(Scalar(**replaced, "SELECT count(*) FROM herd"), 0);
    (*replaced)->Append(kHerd, TurnBatch(1, 5));
    // Leaves five rows and a synced turn in the file, so that the next block has something to
    // lose.
    ASSERT_THAT((*replaced)->Commit({SyncedTurn{1}}), IsOk());
  }
  // ReplaceExisting starts afresh even when the file matches.
  {
    // The config is the one the file was just written with, so the mismatch policy would have kept
    // it; here the rows and the synced turn must be gone.
    auto fresh = Dataset::Open(path, &other, HerdOptions(ExistingFile::kReplaceExisting));
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    EXPECT_EQ(Scalar(**fresh, "SELECT count(*) FROM herd"), 0);
    EXPECT_EQ(Scalar(**fresh, "SELECT count(*) FROM ot.meta WHERE key = 'synced_turn'"), 0);
  }
}

// The spill folder is made by hand, since a dataset this small gives the engine no reason to
// spill.
TEST(DatasetFiles, CloseRemovesTheSpillFolder) {
  testing::TempDir dir;
  std::string path = dir.File("spill.duckdb");
  model::Config config = testing::TestConfig();
  auto ds = Dataset::Open(path, &config, HerdOptions());
  ASSERT_TRUE(ds.has_value()) << ds.error().message();
  // What the engine leaves after spilling.
  std::filesystem::create_directories(path + ".tmp");
  std::ofstream(path + ".tmp/duckdb_temp_storage-0.tmp") << "spilled";
  ASSERT_THAT((*ds)->Close(), IsOk());
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // The cleanup must stop at the folder: the database beside it has a path that differs only by
  // the suffix.
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace ot::dataset
