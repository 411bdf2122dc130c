// Listing the dataset files of the readable scenarios' default experiments.
#include <filesystem>
#include <fstream>

#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::registry {
namespace {

class DatasetsTest : public LiveWorldTest {
 protected:
  std::vector<std::string> Listed(const auth::Principal& who) {
    auto listed = reg->ListDatasets(ctx, models::NewActor(who));
    EXPECT_THAT(listed, IsOk());
    std::vector<std::string> out;
    for (const auto& d : listed.value_or(std::vector<Registry::ScenarioDataset>{})) {
      out.push_back(d.Scenario.Slug().String() + " " + std::filesystem::path(d.File.Path).filename().string());
    }
    return out;
  }
  static void Touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }
};

// Left out: scenarios without a default experiment (herd, shown), an experiment whose folder is
// not there (flock: no error), missing content, experiments marked missing, folders without a
// regular ".duckdb" file.
TEST_F(DatasetsTest, ListsTheFirstRegularDatasetFileOfEachDefaultExperiment) {
  labscenario::Scenario meadow = Deploy(ada, acme_dev, HerdText("meadow"));
  LabExperimentPtr meadow_exp = Seeded(ada, meadow.ID());
  labscenario::Scenario pasture = Deploy(ada, acme_dev, HerdText("pasture"));
  LabExperimentPtr pasture_exp = Seeded(ada, pasture.ID());
  labscenario::Scenario gone = Deploy(ada, acme_dev, HerdText("gone"));
  LabExperimentPtr gone_exp = Seeded(ada, gone.ID());
  labscenario::Scenario marked = Deploy(ada, acme_dev, HerdText("marked"));
  LabExperimentPtr marked_exp = Seeded(ada, marked.ID());
  labscenario::Scenario empty = Deploy(ada, acme_dev, HerdText("empty"));
  LabExperimentPtr empty_exp = Seeded(ada, empty.ID());
  ASSERT_TRUE(meadow_exp && pasture_exp && gone_exp && marked_exp && empty_exp);
  EXPECT_THAT(Listed(ada),
              ::testing::UnorderedElementsAre("meadow meadow.duckdb", "pasture pasture.duckdb", "gone gone.duckdb",
                                              "marked marked.duckdb", "empty empty.duckdb"));

  Force("scenarios", "content_state = 'missing'", gone.ID().String());
  Force("experiments", "content_missing = true", marked_exp->Record().ID.String());
  std::filesystem::remove(empty_exp->DatasetPath());
  // Sorting before the dataset's own name: a link and a folder, never taken, and a regular file,
  // which is.
  const std::filesystem::path dir = pasture_exp->Dir();
  std::filesystem::create_symlink(meadow_exp->DatasetPath(), dir / "0-link.duckdb");
  std::filesystem::create_directory(dir / "1-folder.duckdb");
  Touch(dir / "2-first.duckdb");
  Touch(std::filesystem::path(empty_exp->Dir()) / "notes.txt");

  EXPECT_THAT(Listed(ada), ::testing::UnorderedElementsAre("meadow meadow.duckdb", "pasture 2-first.duckdb"));
  // Another caller sees only what it may read.
  EXPECT_THAT(Listed(zed), ::testing::IsEmpty());
}

TEST_F(DatasetsTest, AnUnreadableExperimentFolderFailsTheWholeListing) {
  labscenario::Scenario meadow = Deploy(ada, acme_dev, HerdText("meadow"));
  ASSERT_TRUE(Seeded(ada, meadow.ID()));
  // flock's experiment folder is a file where a folder should be.
  auto folder = layout::Resolver(root, "dev").ContentRoot(layout::ResolvedExperimentTarget{flock_default});
  ASSERT_THAT(folder, IsOk());
  std::filesystem::create_directories(std::filesystem::path(*folder).parent_path());
  Touch(*folder);
  auto listed = reg->ListDatasets(ctx, models::NewActor(ada));
  EXPECT_THAT(listed, StatusIs(StartsWith("experiment " + flock_default.ID.String() + ": reading its folder: ")));
}

}  // namespace
}  // namespace ot::registry
