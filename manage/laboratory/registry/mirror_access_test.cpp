// The bucket mirror's path lock over a real lab experiment's folder.
#include <filesystem>

#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::registry {
namespace {

class MirrorAccessTest : public LiveWorldTest {};

TEST_F(MirrorAccessTest, AnExperimentsFolderIsLentOnlyWhileItsFilesAreFree) {
  labscenario::Scenario meadow = Deploy(ada, acme_dev, HerdText("meadow"));
  LabExperimentPtr exp = Seeded(ada, meadow.ID());
  ASSERT_TRUE(exp);
  Registry::MirrorPaths mirror = reg->Mirror();
  const std::string inside = exp->Dir() + "/exports/csv";

  // A reader of the files keeps writers out, not other readers.
  auto [reader_release, reader_ok] = exp->TryReadFiles();
  ASSERT_TRUE(reader_ok);
  EXPECT_FALSE(mirror.WriteAccess(inside).second);
  EXPECT_FALSE(mirror.WriteAccess(exp->Dir()).second);
  auto [read_release, read_ok] = mirror.ReadAccess(inside);
  EXPECT_TRUE(read_ok);
  read_release();
  reader_release();

  // Free again: granted, and a release called twice unlocks once.
  auto [write_release, write_ok] = mirror.WriteAccess(inside);
  ASSERT_TRUE(write_ok);
  EXPECT_FALSE(mirror.ReadAccess(inside).second);  // the mirror's own write holds the files
  write_release();
  write_release();
  auto [again_release, again_ok] = mirror.WriteAccess(exp->Dir());
  EXPECT_TRUE(again_ok);
  again_release();
  EXPECT_TRUE(mirror.ReadAccess(inside).second);
}

// Folders outside every registered experiment's folder are always lent, with a release that
// does nothing: the labs root, the scenario folder, a sibling whose name extends the
// experiment's, and a path that climbs out of it.
TEST_F(MirrorAccessTest, FoldersOutsideEveryExperimentAreAlwaysLent) {
  labscenario::Scenario meadow = Deploy(ada, acme_dev, HerdText("meadow"));
  LabExperimentPtr exp = Seeded(ada, meadow.ID());
  ASSERT_TRUE(exp);
  auto [held_release, held] = exp->TryReplaceFiles();  // the experiment's files are busy
  ASSERT_TRUE(held);
  Registry::MirrorPaths mirror = reg->Mirror();
  for (const std::string& dir : {root, meadow.ContentRoot(), exp->Dir() + "-2", exp->Dir() + "/../other"}) {
    SCOPED_TRACE(dir);
    auto [write_release, write_ok] = mirror.WriteAccess(dir);
    EXPECT_TRUE(write_ok);
    write_release();
    auto [read_release, read_ok] = mirror.ReadAccess(dir);
    EXPECT_TRUE(read_ok);
    read_release();
  }
  EXPECT_FALSE(mirror.ReadAccess(exp->Dir()).second);
  held_release();
}

}  // namespace
}  // namespace ot::registry

namespace ot::registry {
namespace {

// A reset to the remote removes the lab folder, live experiments' datasets with it: it waits
// until every experiment inside the folder is at rest.
TEST_F(MirrorAccessTest, ResetToRemoteWaitsUntilTheLabsExperimentsRest) {
  labscenario::Scenario meadow = Deploy(ada, acme_dev, HerdText("meadow"));
  LabExperimentPtr exp = Seeded(ada, meadow.ID());
  ASSERT_TRUE(exp);
  Force("labs", "repo = 'http://127.0.0.1:1/acme.git'", acme.ID.String());
  auto lab = reg->LabBySlug(ctx, acme.Slug);
  ASSERT_TRUE(lab.ok()) << lab.error().message();
  models::Actor actor = models::NewActor(ada);

  {
    auto [release, held] = exp->TryReadFiles();  // a run reading its dataset
    ASSERT_TRUE(held);
    auto refused = lab->Sync(ctx, actor, labsync::Reset::kToRemote);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "lab \"" + acme.ID.String() + "\": a live experiment is using this lab; reset when it is at rest");
    EXPECT_TRUE(std::filesystem::exists(exp->Dir()));
    release();
  }
  // At rest the reset goes ahead (and fails later, at the clone of an unreachable remote).
  auto attempted = lab->Sync(ctx, actor, labsync::Reset::kToRemote);
  ASSERT_FALSE(attempted.ok());
  EXPECT_THAT(attempted.error().message(), ::testing::HasSubstr("cloning http://127.0.0.1:1/acme.git"));
}

}  // namespace
}  // namespace ot::registry
