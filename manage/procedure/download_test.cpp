// Exports of a real experiment's dataset, read back by DuckDB.
#include <filesystem>

#include "core/duckdb/db.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"
#include "manage/procedure/procedure.h"

namespace ot::procedure {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using registry::HerdText;
using registry::LabExperimentPtr;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every test starts from an experiment whose three turns have ended: the Run input waits for the
// end, so no turns are still being written while a test exports and counts rows.
class DownloadTest : public registry::LiveWorldTest {
 protected:
  void SetUp() override {
    LiveWorldTest::SetUp();
    meadow = Deploy(ada, acme_dev, HerdText("meadow"));
    Ran ran = RunExperiment(ctx, reg, OnScenario(ada, meadow.ID()), procedure::Run{.Turns = 3});
    ASSERT_TRUE(ran.ok()) << ran.Err->message();
    // The actor passed to RunExperiment pointed only at the scenario. The one it returns points at
    // the seeded experiment, which DownloadDataset needs.
    actor = ran.Actor;
    experiment = ran.Experiment;
  }
  // Rows of the CSV file, as DuckDB reads it.
  int64_t CSVRows(const std::string& path) {
    auto db = duckdb::Open(ctx, "", /*read_only=*/false);
    EXPECT_THAT(db, IsOk());
    // No row count is negative, so -1 also fails the caller's comparison.
    if (!db.ok()) return -1;
    auto rows = db->Query(ctx, duckdb::QueryMode::kAsWritten, "SELECT count(*) FROM read_csv('" + path + "')");
    EXPECT_THAT(rows, IsOk());
    if (!rows.ok()) return -1;
    return std::get<int64_t>(rows->rows.at(0).at(0).data);
  }
  labscenario::Scenario meadow;
  models::Actor actor;
  LabExperimentPtr experiment;
};

TEST_F(DownloadTest, AnEmptyFormatWritesCSVFilesHoldingTheDatasetsRows) {
  Downloaded got = DownloadDataset(ctx, reg, actor, Download{.TTL = std::chrono::minutes(15)});
  ASSERT_TRUE(got.ok()) << got.Err->message();
  const Dataset& ds = got.Dataset;
  EXPECT_EQ(ds.Format, "csv");
  EXPECT_EQ(ds.Dir, experiment->Dir() + "/exports/csv");
  EXPECT_EQ(ds.ExperimentID, experiment->Record().ID.String());
  EXPECT_EQ(ds.ScenarioID, meadow.ID().String());
  EXPECT_TRUE(ds.Links.empty());  // the lab has no bucket
  ASSERT_FALSE(ds.Files.empty());
  for (const DatasetFile& file : ds.Files) {
    SCOPED_TRACE(file.Name);
    const std::string path = ds.Dir + "/" + file.Name;
    EXPECT_EQ(file.Size, static_cast<int64_t>(std::filesystem::file_size(path)));
    ASSERT_TRUE(file.Name.ends_with(".csv"));
    // Each file is named after its table: dropping the four characters of ".csv" gives the name to
    // query, so the file's rows can be compared with the dataset's own.
    const std::string table = file.Name.substr(0, file.Name.size() - 4);
    auto [rows, err] = experiment->QueryDataset(ctx, actor, "SELECT * FROM \"" + table + "\"", 10000);
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(CSVRows(path), static_cast<int64_t>(rows.Rows.size()));
  }
}

// Without a signer the files are still reported, beside an error that says so and still is the
// signer's.
TEST_F(DownloadTest, WithoutASignerTheFilesComeBackWithTheUnavailableError) {
  // With a bucket set, links are attempted and fail for want of a signer; without one, as in the
  // test above, the download succeeds with no links. The actor is built after this change, since
  // the one from SetUp dates from before it.
  Force("labs", "bucket = 'acme-runs'", acme.ID.String());
  models::Actor fresh = Build(ada, access::ExperimentTarget{meadow.ID(), experiment->Record().ID});
  Downloaded got = DownloadDataset(ctx, reg, fresh, Download{.Format = "parquet", .TTL = std::chrono::minutes(15)});
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err->message(),
            "Sorry, this dataset can't be downloaded: the server isn't able to create download links for it at the "
            "moment.");
  // The error answers to both: Is finds the signer's sentinel that it wraps, As finds the payload
  // type that callers can tell apart.
  EXPECT_TRUE(Is(*got.Err, artifacts::ErrNoSigner));
  EXPECT_NE(As<DownloadUnavailableError>(*got.Err), nullptr);
  EXPECT_EQ(got.Dataset.Format, "parquet");
  EXPECT_FALSE(got.Dataset.Files.empty());
  EXPECT_TRUE(got.Dataset.Links.empty());
}

// The format names a folder: anything but a known format is refused before a path is made.
TEST_F(DownloadTest, AnUnknownFormatWritesNothing) {
  // The second value starts with a known format, which must not be enough: the whole text has to
  // be one.
  for (std::string format : {"../../x", "csv/../../y", "xlsx"}) {
    SCOPED_TRACE(format);
    Downloaded got = DownloadDataset(ctx, reg, actor, Download{.Format = format});
    ASSERT_TRUE(got.Err);
    EXPECT_THAT(got.Err->message(), StartsWith("unknown format "));
    EXPECT_TRUE(got.Dataset.Files.empty());
  }
  // SetUp exports nothing, so the folder could only come from one of the refused calls.
  EXPECT_FALSE(std::filesystem::exists(experiment->Dir() + "/exports"));
  // Joined to "exports" in the experiment's folder, "../../x" would climb two levels and land
  // beside that folder, which is the path checked here.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(experiment->Dir()).parent_path() / "x"));
  // The scenario has an experiment by now, but this actor doesn't point at it; the download
  // doesn't fall back to the scenario's own.
  Downloaded none = DownloadDataset(ctx, reg, OnScenario(ada, meadow.ID()), Download{});
  ASSERT_TRUE(none.Err);
  EXPECT_TRUE(Is(*none.Err, models::ErrNoExperiment));
}

}  // namespace
}  // namespace ot::procedure
