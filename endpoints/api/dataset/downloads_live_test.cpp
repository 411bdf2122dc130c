// The database downloads of a real lab experiment whose DuckDB dataset a seed wrote, served
// in-process through a Recorder, and read back by independent readers (@duckdb/node-api in a
// Node process, unzip).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/http/ranges.h"
#include "base/http/recorder.h"
#include "endpoints/api/dataset/downloads.h"
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::datasetapi {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::IsOk;

// Captures standard output alone and drops the exit status. A command that cannot be started gives
// an empty string, so callers must check the text they get.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The folder of the file a descriptor has open: the download's staging folder.
fs::path FolderOf(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).parent_path(); }

// Seeds a real experiment for each test and notes the staging folder of each tracked download. The
// tests need not check the cleanup themselves, because TearDown does it for all recorded folders.
class LiveDownloads : public labscenario::ScenarioTest {
 protected:
  // The base fixture is set up first, since the scenario file and the actor build on it.
  void SetUp() override {
    ScenarioTest::SetUp();
    Put("acme/dev/herd/herd.yaml", labscenario::kHerd);
    actor = models::NewActor(auth::NewPrincipal("u-1", auth::TierPro, "a@b.org"))
                .WithObjects({.Scenario = models::ResolvedScenario{
                                  .Lab = lab, .Workbench = dev, .Scenario = herd, .Permissions = {.Read = true}}});
    auto seeded = Herd().SeedExperiment(ctx, {}, actor);
    // Stops the setup here on failure, before the result is dereferenced.
    ASSERT_THAT(seeded, IsOk());
    experiment = seeded->first;
  }
  void TearDown() override {
    // Every download's staging folder is gone once the download returned.
    for (const fs::path& folder : staged) {
      // The prefix check shows that the recorded path really is a staging folder, so its absence
      // afterwards means something.
      EXPECT_TRUE(folder.filename().string().starts_with("ot-db-")) << folder;
      EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    ScenarioTest::TearDown();
  }
  // The sender wrapped so that it records the staging folder.
  Sender Tracked(Sender send) {
    return [this, send = std::move(send)](const StagedFile& f) {
      // The folder has to be looked up while the sender runs: after it returns the descriptor is
      // closed and its /proc link no longer leads there.
      staged.push_back(FolderOf(f.Fd));
      return send(f);
    };
  }
  // The download served as the route serves it, with `headers` on the request.
  http::Recorder Download(std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request r = http::NewRequest("GET", "/datasets/acme/dev/herd");
    for (auto& [k, v] : headers) r.Headers.Add(k, v);
    http::Recorder rec;
    // The lambda may capture the recorder and the request by reference because Database calls it
    // before returning. A failed download is recorded, and the recorder is still returned.
    EXPECT_THAT(
        Database(ctx, Herd(), Tracked([&](const StagedFile& f) { return http::ServeFile(rec, r, f.Fd, f.Modified); })),
        IsOk());
    return rec;
  }
  ReadFunc Read() {
    return [this](const auto& use) { return experiment->Browse(actor, use); };
  }

  models::Actor actor;
  labscenario::LabExperimentPtr experiment;
  std::vector<fs::path> staged;
};

// Compares three views of the same data: the served bytes as a separate Node reader sees them, the
// live experiment's table list, and live row counts.
TEST_F(LiveDownloads, TheDatabaseOpensElsewhereWithTheLiveTablesAndRows) {
  http::Recorder whole = Download();
  ASSERT_EQ(whole.Code(), 200);
  EXPECT_EQ(whole.SentHeaders().Get("Content-Length"), std::to_string(whole.Body().size()));
  EXPECT_FALSE(whole.SentHeaders().Get("Last-Modified").empty());

  testing::ScratchDir dir{"ot-live-download"};
  const fs::path copy = dir.Write("herd.duckdb", whole.Body());
  const std::string got = Output(std::string(OT_NODE) + " '" + OT_TESTDATA_DIR + "/read_duckdb.cjs' '" + OT_DEPS_DIR +
                                 "' '" + copy.string() + "'");
  // With exceptions turned off, bad JSON gives a discarded value, so the next check fails and
  // prints the reader's raw output.
  const nlohmann::json tables = nlohmann::json::parse(got, nullptr, false);
  ASSERT_TRUE(tables.is_object()) << got;
  auto schema = experiment->DescribeDataset(ctx, actor);
  ASSERT_THAT(schema, IsOk());
  // Without this check an empty table list would let the loop pass with nothing compared.
  ASSERT_FALSE(schema->Tables.empty());
  for (const auto& table : schema->Tables) {
    // The table name is quoted so that names with spaces or capitals reach the query intact.
    auto [rows, err] = experiment->QueryDataset(ctx, actor, "SELECT count(*) FROM \"" + table.Name + "\"", 0);
    ASSERT_FALSE(err.has_value()) << err->message();
    ASSERT_TRUE(tables.contains(table.Name)) << table.Name << " in " << got;
    EXPECT_EQ(tables[table.Name].get<int64_t>(), std::get<int64_t>(rows.Rows.at(0).at(0).V)) << table.Name;
  }

  // A range and a conditional request on the live file's time.
  http::Recorder head = Download({{"Range", "bytes=0-99"}});
  EXPECT_EQ(head.Code(), 206);
  // Both ends of a byte range are inclusive, so 0-99 is 100 bytes.
  EXPECT_EQ(head.Body(), whole.Body().substr(0, 100));
  EXPECT_EQ(head.SentHeaders().Get("Content-Range"), "bytes 0-99/" + std::to_string(whole.Body().size()));
  // Each download makes a fresh copy, so a 304 here relies on the served time being the live
  // file's and not the copy's.
  http::Recorder same = Download({{"If-Modified-Since", whole.SentHeaders().Get("Last-Modified")}});
  EXPECT_EQ(same.Code(), 304);
  EXPECT_EQ(same.Body(), "");
}

TEST_F(LiveDownloads, TheArchiveHoldsTheDatabaseAndTheModelFileWhenThereIsOne) {
  testing::ScratchDir dir{"ot-live-archive"};
  // Tests the archive's integrity first, then lists its entries one per line in archive order.
  auto names = [&](const std::string& bytes) {
    const fs::path zip = dir.Write("herd.zip", bytes);
    EXPECT_EQ(std::system(("unzip -tq '" + zip.string() + "' >/dev/null").c_str()), 0);
    std::vector<std::string> out;
    std::istringstream lines(Output("unzip -Z1 '" + zip.string() + "'"));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  };
  auto alone = DatabaseArchiveBytes(Herd(), experiment, Read());
  ASSERT_THAT(alone, IsOk());
  EXPECT_EQ(alone->first, "herd.zip");
  EXPECT_THAT(names(alone->second), ElementsAre("herd.duckdb"));

  // The model file is added only now, so the same experiment is exported first without it and then
  // with it.
  Put("acme/dev/herd/herd.osi.yaml", "version: \"0.1.1\"\n");
  auto both = DatabaseArchiveBytes(Herd(), experiment, Read());
  ASSERT_THAT(both, IsOk());
  // ElementsAre also fixes the order, the database before the model file.
  EXPECT_THAT(names(both->second), ElementsAre("herd.duckdb", "herd.osi.yaml"));
}

// Covers both download paths with a sender that gives up at once, as when a client leaves.
TEST_F(LiveDownloads, ASenderThatFailsEndsTheDownloadAndTheFolderGoes) {
  Status failed = Database(ctx, Herd(), Tracked([](const StagedFile&) -> Status { return Error::New("client gone"); }));
  EXPECT_FALSE(failed.ok());
  Status archive = DatabaseArchive(Herd(), experiment, Read(),
                                   Tracked([](const StagedFile&) -> Status { return Error::New("client gone"); }));
  EXPECT_FALSE(archive.ok());
  // Two recorded folders prove that both senders were reached, so the failures came from them and
  // not from an earlier step; TearDown then checks that the folders are gone.
  EXPECT_EQ(staged.size(), 2u);
}

}  // namespace
}  // namespace ot::datasetapi
