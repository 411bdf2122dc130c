// Asset albums of a deployed scenario and signed links of its experiment's files.
#include "data/models/errors.h"
#include "manage/laboratory/labenv/labenv.h"
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// Records what it was asked to sign.
class RecordingSigner : public artifacts::URLSigner {
 public:
  // Keeps each request as "bucket:key" in call order, so that a test can compare the exact object
  // names and not just the returned links.
  Result<std::string> SignedDownloadURL(const Context&, const std::string& bucket, const std::string& key,
                                        std::chrono::seconds) override {
    asked.push_back(bucket + ":" + key);
    return "https://signed/" + key;
  }
  std::vector<std::string> asked;
};

// Puts a valid herd file in place before each test; a test that needs it gone or different removes
// or overwrites it.
class AssetsTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    Put("acme/dev/herd/herd.yaml", kHerd);
  }
};

TEST_F(AssetsTest, GenerateAssetsFillsAlbumsOfACompilingScenario) {
  // A reader is refused before anything is read, even without a scenario file.
  fs::remove(Folder() + "/herd.yaml");
  auto refused = Herd({.Read = true}).GenerateAssets();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), models::ErrReadOnly));

  Put("acme/dev/herd/herd.yaml", kHerd);
  // The herd text declares no albums, so the count is 0 and no assets folder appears. The fallback
  // of -1 keeps a failed call apart from a true zero.
  EXPECT_EQ(Herd().GenerateAssets().value_or(-1), 0);
  EXPECT_FALSE(Exists("acme/dev/herd/assets"));

  Put("acme/dev/herd/herd.yaml",
      std::string(kHerd) + "assets:\n  cards: {format: png, width: 8, height: 8, count: 3}\n");
  auto made = Herd().GenerateAssets();
  ASSERT_THAT(made, IsOk());
  // One album counts as 1 although it holds three files; the walk below counts the files.
  EXPECT_EQ(*made, 1);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Folder() + "/assets")) files += entry.is_regular_file();
  EXPECT_EQ(files, 3);

  // The initial state names a state that the machine does not declare, so compiling fails and the
  // issues must arrive as a ValidationError.
  Put("acme/dev/herd/herd.yaml", "type: ostrel_scenario\nname: herd\nstate_machines: {Cow: {init_state: nowhere}}\n");
  auto broken = Herd().GenerateAssets();
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(PayloadOf<ValidationError>(broken.error()), nullptr) << broken.error().message();
}

TEST_F(AssetsTest, DatasetLinksNameTheMirrorsKeysAndStayInTheFolder) {
  auto seeded = Herd().SeedExperiment(ctx, {}, models::NewActor(auth::NewPrincipal("u-1", auth::TierPro, "a@b.org")));
  ASSERT_THAT(seeded, IsOk());
  LabExperimentPtr experiment = seeded->first;
  const std::string file = experiment->Dir() + "/herd.duckdb";

  // No bucket: an empty list, not an error.
  auto none = Herd().DatasetLinks(ctx, experiment, {file}, std::chrono::minutes(5));
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());

  // The signer is a dependency of the service, so the service is replaced first and the scenario
  // taken again afterwards.
  Dependencies deps = Deps();
  auto signer = std::make_shared<RecordingSigner>();
  deps.Signer = signer;
  service = NewService(std::move(deps));
  LiveScenario live = Herd();
  live.Lab.Bucket = "lab-bucket";
  // One absolute and one relative path: both must end up as keys below the experiment's prefix.
  auto links = live.DatasetLinks(ctx, experiment, {file, "checkpoints/c1.zip"}, std::chrono::minutes(5));
  ASSERT_THAT(links, IsOk());
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].Name, "herd.duckdb");
  EXPECT_EQ(signer->asked,
            (std::vector<std::string>{"lab-bucket:dev-acme/dev/herd/experiments/default/herd.duckdb",
                                      "lab-bucket:dev-acme/dev/herd/experiments/default/checkpoints/c1.zip"}));

  // A good file comes first in each call, so one bad name must refuse the whole list. The cases
  // are the folder's parent, the folder itself and a path into a sibling folder.
  for (const std::string& bad : {experiment->Dir() + "/..", experiment->Dir(), std::string("../other/x.duckdb")}) {
    auto refused = live.DatasetLinks(ctx, experiment, {file, bad}, std::chrono::minutes(5));
    EXPECT_THAT(refused, StatusIs(printfmt::Sprintf("experiment %s: %s is not a file of its directory",
                                                 experiment->Record().ID.String(), bad)))
        << bad;
  }

  // The experiment belongs to herd. Asked for through another scenario it must look absent,
  // because DatasetLinks compares its ScenarioID with the row's ID.
  Put("acme/dev/other/other.yaml", kHerd);
  auto other =
      Live(NamedScenario(dev, "other", "other")).DatasetLinks(ctx, experiment, {file}, std::chrono::minutes(5));
  EXPECT_TRUE(!other.ok() && Is(other.error(), models::ErrNotFound));
}

}  // namespace
}  // namespace ot::labscenario
