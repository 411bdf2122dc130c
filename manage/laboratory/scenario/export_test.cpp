// Exporting a scenario as a bundle: what the archive carries, how it reaches the destination,
// and that it deploys back as the same scenario with its experiment.
#include <random>

#include "core/duckdb/db.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// Keeps every chunk and the announced size; fails the write numbered `fail_at` (1-based) if set.
class RecordingDestination : public ExportDestination {
 public:
  Status Begin(uint64_t size) override {
    announced = size;
    ++begins;
    return {};
  }
  Status Write(std::string_view chunk) override {
    ++writes;
    largest = std::max(largest, chunk.size());
    if (fail_at != 0 && writes == fail_at) return Error::New("the peer went away");
    bytes.append(chunk);
    return {};
  }
  std::string bytes;
  uint64_t announced = 0;
  int begins = 0, writes = 0, fail_at = 0;
  size_t largest = 0;
};

// The files of a folder tree, relative and sorted.
std::vector<std::string> FilesUnder(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The rows of a count over the dataset file, as JSON ("" when it cannot be read).
std::string CountRows(const std::string& path, const std::string& table) {
  const Context ctx = Context::Background();
  auto db = duckdb::Open(ctx, path, /*read_only=*/true);
  if (!db.ok()) return "";
  auto rows = db->Query(ctx, duckdb::QueryMode::kAsWritten, "SELECT count(*) FROM " + table);
  std::string out = rows.ok() ? duckdb::RowsJSON(*rows) : "";
  (void)db->Close();
  return out;
}

class ExportTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    published = Workbench(lab, "published", models::WorkbenchPublished);
    // A scenario deployed as users deploy one, so that its row holds what its folder compiles to.
    ASSERT_THAT(set.Scenarios->DeleteLifecycle(ctx, herd.ID, models::LifecycleReady), IsOk());
    Put("src/herd/herd.yaml", kHerd);
    auto deployed = service->Deploy(ctx, labscenario::Workbench{lab, dev},
                                    AuthoredSource{content::DirectorySource{Root() + "/src/herd"}});
    ASSERT_THAT(deployed, IsOk());
    herd = deployed->Row;
  }
  // Seeds the default experiment and runs it with `checkpoints` archives written along the way.
  void RunWithCheckpoints(int checkpoints) {
    auto seeded = Herd().SeedExperiment(ctx, {}, Operator());
    ASSERT_THAT(seeded, IsOk());
    experiment = seeded->first;
    auto run = experiment->Runtime();
    ASSERT_THAT(run, IsOk());
    for (int i = 0; i < std::max(checkpoints, 1); ++i) {
      ASSERT_THAT((*run)->Run(ctx, 2, std::nullopt, 0), IsOk());
      ASSERT_THAT((*run)->Wait(ctx), IsOk());
      if (i < checkpoints) {
        ASSERT_THAT(experiment->Persist(Operator()), IsOk());
      }
    }
  }
  models::Actor Operator() const {
    return models::NewActor(auth::NewPrincipal("admin", auth::TierAdmin, ""))
        .WithObjects(
            {.Scenario = models::ResolvedScenario{
                 .Lab = lab, .Workbench = dev, .Scenario = herd, .Permissions = {.Read = true, .Write = true}}});
  }
  Result<std::string> Export(std::string_view content) {
    RecordingDestination out;
    OT_RETURN_IF_ERROR(Herd().Export(ctx, content, out));
    EXPECT_EQ(out.begins, 1);
    EXPECT_EQ(out.announced, out.bytes.size());
    return out.bytes;
  }
  // The archive unpacked as an import would unpack it.
  fs::path Unpack(const std::string& bytes, std::string_view name) {
    const fs::path dir = root->path() / "unpacked" / std::string(name);
    EXPECT_THAT(bundle::UnzipBytesToDir(bytes, dir.string()), IsOk());
    return dir;
  }
  std::vector<std::string> StagingLeft() const {
    std::vector<std::string> out;
    const fs::path staging = root->path() / ".ot-staging";
    if (!fs::exists(staging)) return out;
    for (const auto& e : fs::directory_iterator(staging)) out.push_back(e.path().filename().string());
    return out;
  }

  models::Workbench published;
  LabExperimentPtr experiment;
};

TEST_F(ExportTest, CarriesThePackageAndTheExperimentAndDeploysBackAsTheSame) {
  RunWithCheckpoints(2);
  // What must stay behind: downloads, the live dataset's scratch, an unpacked checkpoint, partial files.
  const std::string exp = "acme/dev/herd/experiments/default/";
  Put(exp + "exports/csv/cow.csv", "id\n");
  Put(exp + "herd.duckdb.wal", "wal");
  Put(exp + "checkpoints/20260101-000000-t0000002-aaaaaaaaaaaa/manifest.json", "{}");
  Put("acme/dev/herd/notes.txt", "notes");

  auto bytes = Export("");
  ASSERT_THAT(bytes, IsOk());
  const fs::path dir = Unpack(*bytes, "full");
  std::vector<std::string> files = FilesUnder(dir);
  std::vector<std::string> checkpoints;
  for (const std::string& f : files) {
    if (f.starts_with("herd/experiments/default/checkpoints/")) checkpoints.push_back(f);
  }
  EXPECT_EQ(checkpoints.size(), 2u) << ::testing::PrintToString(files);
  for (const std::string& f : checkpoints) EXPECT_TRUE(f.ends_with(".zip")) << f;
  for (const char* want : {"herd/herd.yaml", "herd/notes.txt", "herd/scenario.json",
                           "herd/experiments/default/experiment.json", "herd/experiments/default/herd.duckdb"}) {
    EXPECT_THAT(files, ::testing::Contains(std::string(want)));
  }
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".duckdb"); }), 1);
  for (const std::string& f : files) {
    EXPECT_EQ(f.find("/exports/"), std::string::npos) << f;
    EXPECT_FALSE(f.ends_with(".wal")) << f;
    EXPECT_EQ(f.find("aaaaaaaaaaaa/"), std::string::npos) << f;
  }
  auto manifest = bundle::ReadScenarioManifest((dir / "herd").string());
  ASSERT_THAT(manifest, IsOk());
  EXPECT_EQ(manifest->ID, herd.ID.String());
  EXPECT_EQ(manifest->Name, "herd");
  EXPECT_FALSE(manifest->NotFound);
  auto carried = bundle::ReadExperimentManifest((dir / "herd/experiments/default").string());
  ASSERT_THAT(carried, IsOk());
  EXPECT_EQ(carried->ID, experiment->Record().ID.String());
  const std::string cows = CountRows((dir / "herd/experiments/default/herd.duckdb").string(), "cow");
  EXPECT_THAT(cows, HasSubstr("\"rows\":[["));
  EXPECT_EQ(cows, CountRows(experiment->DatasetPath(), "cow"));

  // "checkpoint" is the default content: the same archive, byte for byte.
  auto again = Export("checkpoint");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *bytes);

  // Deployed as a bundle: a new ready scenario whose default experiment is ready, with its
  // checkpoint archives and a dataset holding the source's rows.
  auto deployed =
      service->Deploy(ctx, labscenario::Workbench{lab, published}, AuthoredSource{content::BundleSource{*bytes}});
  ASSERT_THAT(deployed, IsOk());
  EXPECT_EQ(deployed->Row.LifecycleState, models::LifecycleReady);
  auto rows = set.Experiments->ListByParentID(ctx, deployed->Row.ID);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Slug, S("default"));
  EXPECT_EQ((*rows)[0].Status, "ready");
  const fs::path imported = root->path() / "acme/published/herd/experiments/default";
  EXPECT_EQ(FilesUnder(imported / "checkpoints").size(), 2u);
  EXPECT_EQ(CountRows((imported / "herd.duckdb").string(), "cow"), cows);
  EXPECT_TRUE(StagingLeft().empty());
}

TEST_F(ExportTest, ContentDecidesWhetherTheExperimentGoes) {
  // Never run: the package alone, without error.
  auto unrun = Export("");
  ASSERT_THAT(unrun, IsOk());
  EXPECT_EQ(FilesUnder(Unpack(*unrun, "unrun")),
            (std::vector<std::string>{"herd/herd.osi.yaml", "herd/herd.yaml", "herd/scenario.json"}));

  // Run without a checkpoint archive: still the package alone.
  RunWithCheckpoints(0);
  auto uncheckpointed = Export("");
  ASSERT_THAT(uncheckpointed, IsOk());
  EXPECT_FALSE(fs::exists(Unpack(*uncheckpointed, "uncheckpointed") / "herd/experiments"));

  ASSERT_THAT(experiment->Persist(Operator()), IsOk());
  auto source_only = Export("source-only");
  ASSERT_THAT(source_only, IsOk());
  EXPECT_FALSE(fs::exists(Unpack(*source_only, "source-only") / "herd/experiments"));

  auto unknown = Export("everything");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            printfmt::Sprintf("export scenario %q: unknown content %q", herd.ID.String(), "everything"));
  // Every export waited for the scenario's experiments first.
  EXPECT_FALSE(recorder.With("await " + herd.ID.String()).empty());
}

TEST_F(ExportTest, RefusesANameThatIsNoFolderAndMarksAMissingScenario) {
  auto slashed = Live(NamedScenario(dev, "slashed", "a/b"));
  Put("acme/dev/slashed/herd.yaml", kHerd);
  RecordingDestination out;
  Status refused = slashed.Export(ctx, "", out);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "export scenario: name \"a/b\" is not a valid package folder");
  EXPECT_EQ(out.begins, 0);

  LiveScenario missing = Herd();
  missing.Row.ContentState = models::ContentMissing;
  RecordingDestination kept;
  ASSERT_THAT(missing.Export(ctx, "", kept), IsOk());
  auto manifest = bundle::ReadScenarioManifest((Unpack(kept.bytes, "missing") / "herd").string());
  ASSERT_THAT(manifest, IsOk());
  EXPECT_TRUE(manifest->NotFound);
  EXPECT_TRUE(StagingLeft().empty());
}

TEST_F(ExportTest, StreamsInBoundedChunksAndLeavesNothingWhenTheDestinationFails) {
  // Bytes that do not compress, so the archive spans several chunks.
  std::string noise(5 * kExportChunkBytes / 2, '\0');
  std::mt19937_64 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  Put("acme/dev/herd/noise.bin", noise);

  RecordingDestination whole;
  ASSERT_THAT(Herd().Export(ctx, "", whole), IsOk());
  EXPECT_GE(whole.writes, 3);
  EXPECT_LE(whole.largest, kExportChunkBytes);
  // The same bytes as a plain zip of the staged package.
  const fs::path dir = Unpack(whole.bytes, "noise");
  const std::string plain = (root->path() / "plain.zip").string();
  ASSERT_THAT(fsutil::ZipDir(dir.string(), plain), IsOk());
  EXPECT_EQ(Get("plain.zip"), whole.bytes);

  RecordingDestination failing;
  failing.fail_at = 2;
  Status s = Herd().Export(ctx, "", failing);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), StartsWith("export scenario: writing archive: the peer went away"));
  EXPECT_TRUE(StagingLeft().empty());
}

}  // namespace
}  // namespace ot::labscenario
